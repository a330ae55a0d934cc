// The text of the builder's reports (info, verify, list): headings at the left, facts indented
// below them, each problem on its own line behind the fact it concerns.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mvpack {

inline std::string num(uint64_t v) {
  return std::to_string(v);
}

inline std::string hex32(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

class ReportWriter {
public:
  ReportWriter(std::string &text, std::vector<std::string> &problems)
      : text_(text), problems_(problems) {}
  void heading(const std::string &label, const std::string &value) {
    line(label + std::string(label.size() < 22 ? 22 - label.size() : 1, ' ') + value);
  }
  void row(const std::string &label, const std::string &value) { heading("  " + label, value); }
  void note(const std::string &what) { line("  note: " + what); }
  void problem(const std::string &what) {
    if (what.empty())
      return;
    problems_.push_back(what);
    line("  problem: " + what);
  }
  void line(const std::string &s) { text_ += s + "\n"; }
  // The last line: OK (with what was left unchecked, if anything) or the number of problems.
  bool result(const std::string &ok_detail = {}) {
    size_t n = problems_.size();
    heading("result", n == 0 ? "OK" + (ok_detail.empty() ? "" : " (" + ok_detail + ")")
                             : "FAILED (" + num(n) + " problem" + (n == 1 ? "" : "s") + ")");
    return n == 0;
  }

private:
  std::string &text_;
  std::vector<std::string> &problems_;
};

} // namespace mvpack
