// The whole job's peer in scripts/bench-extract: a plain Win32 extractor on zlib, as a careful
// programmer would write one without tuning it. It finds the central directory from the end
// record (the package's stub in front is allowed for), then for each entry in order reads the
// local header and the data through one 64 KB read buffer, inflates into a 64 KB output buffer
// that is written whenever it is full, makes each folder once, checks the CRC and sets the file
// times as the stub does. Then it shows a message box ("fertig" and the number of entries) for the
// bench's watcher to time, and when the box is answered removes the tree it made.
//
//   peer_extract PACKAGE FOLDER      exit code 0, or 1 with a message on stderr
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

namespace {

enum : uint32_t { BUFFER = 0x10000 };

[[noreturn]] void fail(const std::string &what) {
  fprintf(stderr, "peer_extract: %s\n", what.c_str());
  ExitProcess(1);
}

uint16_t get16(const uint8_t *p) {
  return (uint16_t)(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t *p) {
  return get16(p) | (uint32_t)get16(p + 2) << 16;
}

// Reads the package through one buffer; a seek inside what the buffer holds costs nothing.
class Reader {
public:
  explicit Reader(const char *path) {
    h_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h_ == INVALID_HANDLE_VALUE)
      fail(std::string("cannot open ") + path);
    LARGE_INTEGER size;
    GetFileSizeEx(h_, &size);
    size_ = (uint64_t)size.QuadPart;
  }
  uint64_t size() const { return size_; }
  void seek(uint64_t pos) {
    if (pos >= start_ && pos <= start_ + end_) {
      at_ = (uint32_t)(pos - start_);
      return;
    }
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)pos;
    SetFilePointerEx(h_, to, nullptr, FILE_BEGIN);
    start_ = pos;
    at_ = end_ = 0;
  }
  // Up to want bytes at the current position, at least 1 unless the file ends.
  const uint8_t *take(uint32_t want, uint32_t *got) {
    if (at_ == end_) {
      start_ += end_;
      at_ = end_ = 0;
      DWORD n = 0;
      if (!ReadFile(h_, buf_, BUFFER, &n, nullptr))
        fail("read error");
      end_ = n;
    }
    *got = end_ - at_ < want ? end_ - at_ : want;
    const uint8_t *p = buf_ + at_;
    at_ += *got;
    return p;
  }
  void read(void *to, uint32_t n) {
    uint8_t *d = (uint8_t *)to;
    while (n) {
      uint32_t got;
      const uint8_t *p = take(n, &got);
      if (!got)
        fail("package ends early");
      memcpy(d, p, got);
      d += got;
      n -= got;
    }
  }

private:
  HANDLE h_;
  uint64_t size_ = 0;
  uint64_t start_ = 0;        // file position of buf_[0]
  uint32_t at_ = 0, end_ = 0; // the buffer's next byte and its end
  uint8_t buf_[BUFFER];
};

struct Entry {
  std::string name;
  uint16_t method, time, date;
  uint32_t crc, csize, usize;
  uint64_t local; // file offset of the local header
};

std::vector<Entry> central_directory(Reader &in) {
  uint64_t size = in.size();
  uint32_t tail = size < BUFFER + 22 ? (uint32_t)size : BUFFER + 22;
  std::vector<uint8_t> t(tail);
  in.seek(size - tail);
  in.read(t.data(), tail);
  int64_t e = (int64_t)tail - 22;
  while (e >= 0 && !(t[e] == 'P' && t[e + 1] == 'K' && t[e + 2] == 5 && t[e + 3] == 6))
    --e;
  if (e < 0)
    fail("no end record");
  uint32_t count = get16(&t[e + 10]), cd_size = get32(&t[e + 12]), cd_offset = get32(&t[e + 16]);
  uint64_t cd_at = size - tail + e - cd_size;
  uint64_t delta = cd_at - cd_offset; // the stub in front of the archive
  std::vector<uint8_t> cd(cd_size);
  in.seek(cd_at);
  in.read(cd.data(), cd_size);
  std::vector<Entry> entries;
  size_t p = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (p + 46 > cd.size() || get32(&cd[p]) != 0x02014b50)
      fail("bad central directory");
    Entry x;
    x.method = get16(&cd[p + 10]);
    x.time = get16(&cd[p + 12]);
    x.date = get16(&cd[p + 14]);
    x.crc = get32(&cd[p + 16]);
    x.csize = get32(&cd[p + 20]);
    x.usize = get32(&cd[p + 24]);
    uint16_t n = get16(&cd[p + 28]), m = get16(&cd[p + 30]), k = get16(&cd[p + 32]);
    x.local = get32(&cd[p + 42]) + delta;
    x.name.assign((const char *)&cd[p + 46], n);
    entries.push_back(x);
    p += 46 + n + m + k;
  }
  return entries;
}

class Extractor {
public:
  Extractor(Reader &in, std::string root) : in_(in), root_(std::move(root)) {
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK)
      fail("inflateInit2");
    make_folder(root_);
  }
  ~Extractor() { inflateEnd(&z_); }

  void extract(const Entry &e) {
    std::string path = root_ + '\\';
    for (char c : e.name)
      path += c == '/' ? '\\' : c;
    if (path.back() == '\\') {
      path.pop_back();
      make_folders(path, true);
      return;
    }
    make_folders(path, false);
    uint8_t lh[30];
    in_.seek(e.local);
    in_.read(lh, sizeof lh);
    if (get32(lh) != 0x04034b50)
      fail("bad local header for " + e.name);
    in_.seek(e.local + 30 + get16(lh + 26) + get16(lh + 28));

    out_ = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out_ == INVALID_HANDLE_VALUE)
      fail("cannot create " + path);
    crc_ = crc32(0, nullptr, 0);
    fill_ = 0;
    if (e.method == 0)
      copy(e.csize);
    else if (e.method == 8)
      inflate_member(e);
    else
      fail("method of " + e.name);
    flush();
    FILETIME local, utc;
    DosDateTimeToFileTime(e.date, e.time, &local);
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime(out_, &utc, &utc, &utc);
    CloseHandle(out_);
    if (crc_ != e.crc)
      fail("CRC of " + e.name);
  }

private:
  void copy(uint32_t n) {
    while (n) {
      uint32_t got;
      const uint8_t *p = in_.take(n < BUFFER ? n : BUFFER, &got);
      if (!got)
        fail("package ends early");
      n -= got;
      while (got) {
        uint32_t k = BUFFER - fill_ < got ? BUFFER - fill_ : got;
        memcpy(out_buf_ + fill_, p, k);
        fill_ += k, p += k, got -= k;
        if (fill_ == BUFFER)
          flush();
      }
    }
  }
  void inflate_member(const Entry &e) {
    inflateReset(&z_);
    uint32_t left = e.csize;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (z_.avail_in == 0 && left) {
        uint32_t got;
        z_.next_in = (Bytef *)in_.take(left, &got);
        if (!got)
          fail("package ends early");
        z_.avail_in = got;
        left -= got;
      }
      z_.next_out = out_buf_ + fill_;
      z_.avail_out = BUFFER - fill_;
      rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR && z_.avail_in == 0 && !left)
        fail("deflate stream of " + e.name + " ends early");
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        fail("bad deflate data in " + e.name);
      fill_ = BUFFER - z_.avail_out;
      if (fill_ == BUFFER)
        flush();
    }
    z_.avail_in = 0;
  }
  void flush() {
    if (!fill_)
      return;
    crc_ = crc32(crc_, out_buf_, fill_);
    DWORD n = 0;
    if (!WriteFile(out_, out_buf_, fill_, &n, nullptr) || n != fill_)
      fail("write error");
    fill_ = 0;
  }
  void make_folder(const std::string &path) {
    if (made_.insert(path).second)
      CreateDirectoryA(path.c_str(), nullptr);
  }
  // Every folder on path below the root; the last component too when it is a folder itself.
  void make_folders(const std::string &path, bool whole) {
    for (size_t i = root_.size() + 1; i < path.size(); ++i)
      if (path[i] == '\\')
        make_folder(path.substr(0, i));
    if (whole)
      make_folder(path);
  }

  Reader &in_;
  std::string root_;
  std::set<std::string> made_;
  z_stream z_ = {};
  HANDLE out_ = INVALID_HANDLE_VALUE;
  uint32_t crc_ = 0, fill_ = 0;
  uint8_t out_buf_[BUFFER];
};

void remove_tree(const std::string &dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string n = fd.cFileName;
      if (n == "." || n == "..")
        continue;
      std::string p = dir + "\\" + n;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(p);
      else
        DeleteFileA(p.c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3)
    fail("usage: peer_extract PACKAGE FOLDER");
  Reader in(argv[1]);
  std::vector<Entry> entries = central_directory(in);
  {
    Extractor x(in, argv[2]);
    for (const Entry &e : entries)
      x.extract(e);
  }
  char text[64];
  snprintf(text, sizeof text, "fertig: %u entries", (unsigned)entries.size());
  MessageBoxA(nullptr, text, "peer_extract", MB_OK);
  remove_tree(argv[2]);
  return 0;
}
