// The streaming archive writer: members are cut into pieces of kPieceSize bytes, the pieces are
// compressed by a pool of workers (each with the 32 KiB before it as dictionary), and the writing
// thread puts them into the sink in order. At most `window` pieces are in flight, so memory stays
// near window * 2 MiB whatever the size of the tree.
#include "pack/stream.h"
#include "pack/bytes.h"
#include "pack/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <zlib.h>

namespace mvpack {

namespace {

const size_t kDictSize = 32768; // the DEFLATE window

std::atomic<bool> g_stop{false};

std::string in_quotes(const std::string &s) {
  return "\"" + s + "\"";
}

// One compressor, reused for every piece a worker takes.
class Deflater {
public:
  explicit Deflater(int level) {
    if (deflateInit2(&zs_, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error("cannot start the compressor");
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;

  // Compresses in[0, n) with dict[0, dn) before it; closes with a sync flush, or finishes the
  // stream when last. Appends to out.
  void piece(const uint8_t *dict, size_t dn, const uint8_t *in, size_t n, bool last, Bytes &out) {
    deflateReset(&zs_);
    if (dn > 0 && deflateSetDictionary(&zs_, dict, (uInt)dn) != Z_OK)
      throw Error("compression failed");
    size_t start = out.size();
    out.resize(start + deflateBound(&zs_, (uLong)n) + 16);
    zs_.next_in = const_cast<Bytef *>(in);
    zs_.avail_in = (uInt)n;
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t used = start;
    for (;;) {
      zs_.next_out = out.data() + used;
      zs_.avail_out = (uInt)(out.size() - used);
      int rc = deflate(&zs_, flush);
      used = out.size() - zs_.avail_out;
      if (rc == Z_STREAM_END || (!last && zs_.avail_in == 0 && zs_.avail_out > 0))
        break;
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        throw Error("compression failed");
      out.resize(out.size() + 4096);
    }
    out.resize(used);
  }

private:
  z_stream zs_{};
};

// A piece of one file.
struct Job {
  size_t entry = 0;
  uint64_t offset = 0;
  size_t len = 0;
  bool last = false;
};

// What a worker made of a job.
struct Piece {
  Bytes data;          // compressed, or the input itself when stored
  uint32_t crc = 0;    // of the input
  size_t len = 0;      // input bytes
  bool stored = false; // data is the input: level 0, or a whole member that did not shrink
  std::string error;
  bool ready = false;
};

bool seek_in(FILE *f, uint64_t pos) {
#ifdef _WIN32
  return _fseeki64(f, (int64_t)pos, SEEK_SET) == 0;
#else
  return fseeko(f, (off_t)pos, SEEK_SET) == 0;
#endif
}

std::string changed(const SourceEntry &e) {
  return in_quotes(e.path) + " changed while it was being packed";
}

// Reads [offset - dict, offset + len) of the entry's file; exactly, or an error.
void read_piece(const SourceEntry &e, uint64_t from, size_t n, bool to_end, Bytes &buf) {
  std::string why;
  FILE *f = files::open(e.path, "rb", &why);
  if (!f)
    throw Error("cannot read " + in_quotes(e.path) + ": " + why);
  buf.resize(n);
  bool ok = seek_in(f, from);
  size_t got = ok ? fread(buf.data(), 1, n, f) : 0;
  bool err = !ok || ferror(f);
  bool longer = !err && got == n && to_end && fgetc(f) != EOF;
  fclose(f);
  if (err)
    throw Error("cannot read " + in_quotes(e.path) + ": read error");
  if (got != n || longer)
    throw Error(changed(e));
}

Piece make_piece(const std::vector<SourceEntry> &entries, const Job &job, int level, Deflater *z) {
  const SourceEntry &e = entries[job.entry];
  size_t dn = level > 0 ? (size_t)std::min<uint64_t>(job.offset, kDictSize) : 0;
  Bytes in;
  read_piece(e, job.offset - dn, dn + job.len, job.last, in);
  Piece p;
  p.len = job.len;
  p.crc = crc32_of(in.data() + dn, job.len);
  bool whole = job.offset == 0 && job.last;
  if (level > 0)
    z->piece(in.data(), dn, in.data() + dn, job.len, job.last, p.data);
  if (level == 0 || (whole && p.data.size() >= job.len)) {
    in.erase(in.begin(), in.begin() + (std::ptrdiff_t)dn);
    p.data.swap(in);
    p.stored = true;
  }
  return p;
}

// The workers and the ordered hand-over of their pieces.
class Pool {
public:
  Pool(const std::vector<SourceEntry> &entries, const WriteOptions &opt)
      : entries_(entries), level_(opt.level) {
    unsigned n = std::max(1u, opt.threads);
    window_ = 2 * n + 2;
    ring_.resize(window_);
    skip_folders();
    for (unsigned i = 0; i < n; i++)
      threads_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> g(mu_);
      quit_ = true;
    }
    work_cv_.notify_all();
    for (std::thread &t : threads_)
      t.join();
  }

  // The next piece in order. Calls idle() while waiting, at least five times a second.
  Piece take(const std::function<void()> &idle) {
    std::unique_lock<std::mutex> lock(mu_);
    Piece &slot = ring_[taken_ % window_];
    while (!slot.ready) {
      done_cv_.wait_for(lock, std::chrono::milliseconds(200));
      if (!slot.ready) {
        lock.unlock();
        idle();
        lock.lock();
      }
    }
    Piece p = std::move(slot);
    slot = Piece();
    taken_++;
    lock.unlock();
    work_cv_.notify_all();
    if (!p.error.empty())
      throw Error(p.error);
    return p;
  }

private:
  void skip_folders() {
    while (next_entry_ < entries_.size() && entries_[next_entry_].folder)
      next_entry_++;
  }
  bool more() const { return next_entry_ < entries_.size(); }
  Job next_job() {
    const SourceEntry &e = entries_[next_entry_];
    Job j;
    j.entry = next_entry_;
    j.offset = next_offset_;
    j.len = (size_t)std::min<uint64_t>(e.size - next_offset_, kPieceSize);
    j.last = next_offset_ + j.len >= e.size;
    next_offset_ += j.len;
    if (j.last) {
      next_entry_++;
      next_offset_ = 0;
      skip_folders();
    }
    return j;
  }

  void work() {
    std::unique_ptr<Deflater> z;
    try {
      if (level_ > 0)
        z.reset(new Deflater(level_));
    } catch (const Error &) {
    }
    for (;;) {
      Job job;
      uint64_t seq;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_cv_.wait(lock, [&] { return quit_ || !more() || issued_ < taken_ + window_; });
        if (quit_ || !more())
          return;
        job = next_job();
        seq = issued_++;
      }
      Piece p;
      try {
        if (stop_requested())
          throw Error("interrupted");
        if (level_ > 0 && !z)
          throw Error("cannot start the compressor");
        p = make_piece(entries_, job, level_, z.get());
      } catch (const std::exception &e) {
        p = Piece();
        p.error = e.what();
      }
      p.ready = true;
      {
        std::lock_guard<std::mutex> g(mu_);
        ring_[seq % window_] = std::move(p);
      }
      done_cv_.notify_all();
    }
  }

  const std::vector<SourceEntry> &entries_;
  int level_;
  size_t window_ = 0;
  std::vector<Piece> ring_;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  bool quit_ = false;
  size_t next_entry_ = 0;
  uint64_t next_offset_ = 0;
  uint64_t issued_ = 0, taken_ = 0;
  std::vector<std::thread> threads_;
};

struct Central {
  HeaderFields h;
  std::string name;
  Bytes extra;
  uint32_t external_attr = 0, offset = 0;
};

// The writing side: one member after the other into the sink.
class ArchiveWriter {
public:
  ArchiveWriter(Sink &out, const std::vector<SourceEntry> &entries, const WriteOptions &opt)
      : out_(out), entries_(entries), opt_(opt) {
    for (const SourceEntry &e : entries) {
      progress_.files_total++;
      progress_.bytes_total += e.size;
    }
  }

  ArchiveSummary run() {
    Pool pool(entries_, opt_);
    for (const SourceEntry &e : entries_) {
      member(pool, e);
      progress_.files_done++;
      tick(false);
    }
    ArchiveSummary s;
    s.members = entries_.size();
    s.total_usize = progress_.bytes_total;
    uint64_t cd_offset = out_.pos();
    Bytes cd;
    for (const Central &c : central_)
      put_central_header(cd, c.h, c.name, c.extra, {}, c.external_attr, c.offset);
    write(cd);
    s.eocd_pos = out_.pos();
    Bytes end;
    put_end_record(end, central_.size(), (uint32_t)cd.size(), (uint32_t)cd_offset, {});
    write(end);
    tick(true);
    return s;
  }

private:
  void write(const uint8_t *p, size_t n) {
    if (out_.pos() + n > opt_.max_end)
      throw Error(opt_.too_large);
    out_.write(p, n);
  }
  void write(const Bytes &b) { write(b.data(), b.size()); }

  void tick(bool last) {
    if (stop_requested())
      throw Error("interrupted");
    if (!opt_.progress)
      return;
    auto now = std::chrono::steady_clock::now();
    if (!last && now - shown_ < std::chrono::milliseconds(200))
      return;
    shown_ = now;
    opt_.progress(progress_);
  }

  void member(Pool &pool, const SourceEntry &e) {
    Central c;
    c.name = e.name;
    c.extra = member_extra(e);
    c.external_attr = e.folder ? 0x10 : 0x20;
    c.offset = (uint32_t)out_.pos();
    DosDateTime t = dos_time_from_unix(e.mtime);
    HeaderFields &h = c.h;
    h.time = t.time;
    h.date = t.date;
    h.flags = e.utf8 ? GP_UTF8 : 0;
    bool encrypt = !opt_.password.empty() && !e.folder;
    if (encrypt)
      h.flags |= GP_ENCRYPTED;
    Bytes head;
    put_local_header(head, h, c.name, c.extra);
    write(head);
    if (e.folder) {
      central_.push_back(std::move(c));
      return;
    }
    if (encrypt)
      write(Bytes(12)); // the encryption header, made when the CRC is known
    uint64_t data_pos = out_.pos();
    uint32_t crc = 0;
    uint64_t csize = 0, usize = 0;
    bool stored = false;
    for (bool last = false; !last;) {
      Piece p = pool.take([this] { tick(false); });
      write(p.data);
      crc = (uint32_t)crc32_combine(crc, p.crc, (z_off_t)p.len);
      csize += p.data.size();
      usize += p.len;
      stored = p.stored;
      progress_.bytes_done += p.len;
      last = usize >= e.size;
      tick(false);
    }
    if (!stored && csize >= usize) {
      store_again(e, data_pos, crc);
      csize = usize;
      stored = true;
    }
    h.method = stored ? 0 : 8;
    h.version = (!stored || encrypt) ? 20 : 10;
    h.crc = crc;
    h.usize = (uint32_t)usize;
    h.csize = (uint32_t)csize;
    if (encrypt) {
      encrypt_in_place(data_pos - 12, csize, crc);
      h.csize += 12;
    }
    // The local header gets what is known only now.
    uint64_t end = data_pos + csize;
    uint8_t fix[12];
    set16(fix, h.version);
    set16(fix + 2, h.flags);
    set16(fix + 4, h.method);
    out_.seek(c.offset + LH_VERSION);
    out_.write(fix, 6);
    set32(fix, h.crc);
    set32(fix + 4, h.csize);
    set32(fix + 8, h.usize);
    out_.seek(c.offset + LH_CRC);
    out_.write(fix, 12);
    out_.seek(end);
    central_.push_back(std::move(c));
  }

  // A member of several pieces that did not shrink: its data again, stored, from the file.
  void store_again(const SourceEntry &e, uint64_t data_pos, uint32_t crc) {
    out_.seek(data_pos);
    Bytes buf;
    uint32_t again = 0;
    for (uint64_t off = 0; off < e.size; off += kPieceSize) {
      size_t n = (size_t)std::min<uint64_t>(e.size - off, kPieceSize);
      read_piece(e, off, n, off + n >= e.size, buf);
      again = crc32_of(buf.data(), n, again);
      out_.write(buf.data(), n);
      tick(false);
    }
    if (again != crc)
      throw Error(changed(e));
  }

  // The traditional cipher over [pos, pos + 12 + n): a fresh encryption header whose last byte
  // is the CRC's high byte, then the data written before.
  void encrypt_in_place(uint64_t pos, uint64_t n, uint32_t crc) {
    ZipCipher cipher(opt_.password);
    uint8_t head[12];
    for (int i = 0; i < 11; i++)
      head[i] = (uint8_t)(rng_() & 0xFF);
    head[11] = (uint8_t)(crc >> 24);
    for (uint8_t &b : head)
      b = cipher.encrypt(b);
    out_.seek(pos);
    out_.write(head, 12);
    Bytes buf;
    for (uint64_t off = 0; off < n; off += kPieceSize) {
      size_t k = (size_t)std::min<uint64_t>(n - off, kPieceSize);
      buf.resize(k);
      out_.read(pos + 12 + off, buf.data(), k);
      for (uint8_t &b : buf)
        b = cipher.encrypt(b);
      out_.seek(pos + 12 + off);
      out_.write(buf.data(), k);
    }
  }

  Sink &out_;
  const std::vector<SourceEntry> &entries_;
  const WriteOptions &opt_;
  std::vector<Central> central_;
  Progress progress_;
  std::chrono::steady_clock::time_point shown_{};
  std::mt19937 rng_{std::random_device{}()};
};

} // namespace

void request_stop() {
  g_stop = true;
}
bool stop_requested() {
  return g_stop;
}

Bytes deflate_pieces(const uint8_t *p, size_t n, int level) {
  Deflater z(level);
  Bytes out;
  size_t off = 0;
  do {
    size_t len = std::min(n - off, (size_t)kPieceSize);
    size_t dn = std::min(off, kDictSize);
    z.piece(p + off - dn, dn, p + off, len, off + len >= n, out);
    off += len;
  } while (off < n);
  return out;
}

void MemorySink::write(const uint8_t *p, size_t n) {
  if (pos_ + n > buf_.size())
    buf_.resize(pos_ + n);
  if (n)
    memcpy(buf_.data() + pos_, p, n);
  pos_ += n;
}

void MemorySink::read(uint64_t pos, uint8_t *p, size_t n) {
  if (pos + n > buf_.size())
    throw Error("read past what was written");
  if (n)
    memcpy(p, buf_.data() + pos, n);
}

Bytes MemorySink::take() {
  buf_.resize(pos_);
  Bytes b;
  b.swap(buf_);
  pos_ = 0;
  return b;
}

ArchiveSummary write_archive(Sink &out, const std::vector<SourceEntry> &entries,
                             const WriteOptions &opt) {
  if (opt.level < 0 || opt.level > 9)
    throw Error("compression level " + std::to_string(opt.level) + ": give 0 to 9");
  ArchiveWriter w(out, entries, opt);
  return w.run();
}

} // namespace mvpack
