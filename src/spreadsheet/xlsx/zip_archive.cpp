// Zip reading on libzip, with the limits that hostile input needs; writing of our own,
// with ISA-L or zlib deflating large entries in chunks on several threads.
#include "spreadsheet/xlsx/zip_archive.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sched.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "spreadsheet/model.h"

namespace sheet::xlsx {

namespace {

// The shift drops the fraction, so 1.9 MiB prints as "1 MiB", and a size just over a limit can
// print as the same number as the limit.
std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Closes without writing anything back. The archive owns its source once it has been opened, so
// this releases the source as well.
struct archive_closer {
    void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct file_closer {
    void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw error("Cannot read workbook \"" + path + "\": " + why);
}

}  // namespace

// Accepts the signature of a local header ("PK", 3, 4) or of the end record (5, 6), which is what
// an archive without entries starts with.
bool looks_like_zip(std::span<const std::byte> bytes) noexcept {
    if (bytes.size() < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return b[0] == 'P' && b[1] == 'K' && ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6));
}

// Unpacks the parts into memory in directory order. Each part's declared size is held against the
// limits before its buffer is allocated, and the read loop then holds the data to exactly that
// size, so neither step is enough without the other.
std::vector<zip_entry> read_zip(std::span<const std::byte> bytes, const std::string& path, const zip_limits& limits) {
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 tells libzip not to free the buffer: the source borrows the caller's bytes, which must
    // stay alive until the archive is closed on return.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    if (!src) {
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        fail(path, "the zip archive cannot be opened (" + why + ")");
    }
    zip_t* raw = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!raw) {
        // A failed open leaves the source with the caller, so it is freed here; after a successful
        // open it belongs to the archive and must not be freed.
        zip_source_free(src);
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        fail(path, "the file is not a valid zip archive, it may be truncated or damaged (" + why + ")");
    }
    zip_error_fini(&ze);
    std::unique_ptr<zip_t, archive_closer> za(raw);

    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    if (count < 0) fail(path, "the zip directory cannot be read");
    if (std::uint64_t(count) > limits.max_entries)
        fail(path, "the archive has " + std::to_string(count) + " entries, more than a workbook can have");

    std::vector<zip_entry> out;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), zip_uint64_t(i), 0, &st) != 0) fail(path, "a zip entry cannot be read");
        std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
        // Names ending in a slash are directories and carry no data. They are skipped, though they
        // have already counted towards max_entries.
        if (name.empty() || name.back() == '/') continue;
        // A missing size counts as 0. Such a part passes the size limits, but the probe in the
        // read loop rejects it as soon as it yields a byte.
        const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        if (declared > limits.max_entry_size)
            fail(path, "the part \"" + name + "\" would unpack to " + mib(declared) + ", more than the limit of " +
                           mib(limits.max_entry_size));
        // Parts up to ratio_floor are exempt, since small repetitive ones can pack very tightly.
        // Testing packed for 0 first avoids a division by zero. The division rounds down: with a
        // max_ratio of 100, 1009 bytes from 10 give 100 and pass, while 1010 give 101 and fail.
        if (declared > limits.ratio_floor && (packed == 0 || declared / packed > limits.max_ratio))
            fail(path, "the part \"" + name + "\" is compressed more than " + std::to_string(limits.max_ratio) +
                           " to 1, which only a zip bomb is");
        // The total holds the parts already unpacked, so the current one is added before its
        // memory is taken.
        if (total + declared > limits.max_total_size)
            fail(path, "the parts would unpack to more than the limit of " + mib(limits.max_total_size));

        std::unique_ptr<zip_file_t, file_closer> f(zip_fopen_index(za.get(), zip_uint64_t(i), 0));
        if (!f) {
            std::string why = zip_error_strerror(zip_get_error(za.get()));
            fail(path, "the part \"" + name + "\" cannot be opened (" + why + ")");
        }
        zip_entry e;
        e.name = std::move(name);
        e.data.resize(std::size_t(declared));
        std::uint64_t got = 0;
        // Reads may come back short, so the loop goes on until the declared size is reached and
        // then probes for the end. An empty part goes straight to the probe. The read that meets
        // the end is also where libzip compares the CRC, so damage can show up there.
        for (;;) {
            if (got == e.data.size()) {
                // Read one byte past the declared size to catch a size that lies.
                char probe;
                const zip_int64_t n = zip_fread(f.get(), &probe, 1);
                if (n < 0) {
                    std::string why = zip_file_strerror(f.get());
                    fail(path, "the part \"" + e.name + "\" is damaged (" + why + ")");
                }
                if (n == 0) break;
                fail(path, "the part \"" + e.name + "\" unpacks to more bytes than its entry declares");
            }
            const zip_int64_t n = zip_fread(f.get(), e.data.data() + got, e.data.size() - got);
            if (n < 0) {
                std::string why = zip_file_strerror(f.get());
                fail(path, "the part \"" + e.name + "\" is damaged (" + why + ")");
            }
            // Without this check a part shorter than declared would keep the loop spinning on
            // reads of 0 bytes.
            if (n == 0) fail(path, "the part \"" + e.name + "\" ends before its declared size");
            got += std::uint64_t(n);
        }
        total += got;
        out.push_back(std::move(e));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

void put16(std::string& out, std::uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
// Writes the low half first, which gives the little-endian order of zip fields: 0x04034b50 comes
// out as the bytes 50 4B 03 04, that is "PK" followed by 3 and 4.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

constexpr std::uint32_t dos_time = 0;                          // 00:00:00
// Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0, giving 0x0021. Month
// and day count from 1, so a plain 0 would not be a date. A constant stamp also keeps the clock
// out of the output.
constexpr std::uint32_t dos_date = (0u << 9) | (1u << 5) | 1u;  // 1980-01-01
constexpr std::uint32_t utf8_names = 0x0800;                   // general purpose flag: names are UTF-8
// The largest value that the 32-bit size and offset fields can hold; no zip64 records are written,
// so end() and finish() refuse anything beyond it.
constexpr std::uint64_t zip32_limit = 0xFFFFFFFFull;

}  // namespace

// ---------------------------------------------------------------------------
// Deflating in chunks
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t chunk_size = 1u << 20;
constexpr std::size_t history_size = 32u << 10;  // the deflate window

// Returns 0 for a variable that is unset, empty, malformed or out of range, so low must be at
// least 1 for 0 to keep that meaning. The whole text has to be a number: "6" is taken, while "6x"
// and " 6" are not.
unsigned setting(const char* name, unsigned low, unsigned high) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
    if (ec != std::errc() || *end || n < low || n > high) return 0;
    return n;
}

// The affinity mask comes first because it can be smaller than the machine when the process is
// confined to some cores. The result is at least 1.
unsigned cores_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// One chunk of an entry: compressed on its own, primed with the input before it.
struct chunk_job {
    // While a worker runs a job it uses these fields without a lock. The caller must leave them
    // alone between queueing the job and seeing done set under the mutex.
    std::string input;
    std::string history;
    bool last = false;
    std::string output;
    std::uint32_t crc = 0;
    bool done = false;
    std::exception_ptr failure;
};

// A compressor for one thread: ISA-L at level 1, zlib at the others. A chunk that is not
// the last ends on a byte boundary with an empty stored block (a sync flush), so that the
// next chunk's output can follow it directly in the same stream.
class chunk_compressor {
public:
    // The negative window bits select raw deflate without the zlib header and trailer, as zip
    // entries require. At level 1 z_ is never initialised, which is why the destructor tests the
    // level before ending it.
    explicit chunk_compressor(int level) : level_(level) {
        if (level_ == 1) {
            level_buf_.resize(ISAL_DEF_LVL1_DEFAULT);
        } else if (deflateInit2(&z_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw error("Cannot build the workbook archive: the compressor cannot start");
        }
    }
    ~chunk_compressor() {
        if (level_ != 1) deflateEnd(&z_);
    }
    // The state that zlib allocates points back to its z_stream, so a copy would not be usable and
    // both would try to free the same state.
    chunk_compressor(const chunk_compressor&) = delete;
    chunk_compressor& operator=(const chunk_compressor&) = delete;

    // The CRC starts from 0 for each chunk, so chunks can be computed in any order; collect()
    // joins the values with crc32_combine. That works because this ISA-L function uses the same
    // CRC-32 as zlib.
    void run(chunk_job& job) {
        job.crc = crc32_gzip_refl(0, reinterpret_cast<const std::uint8_t*>(job.input.data()), job.input.size());
        // Room for what text usually compresses to; grown when a chunk needs more.
        job.output.resize(job.input.size() / 4 + 1024);
        if (level_ == 1) run_isal(job);
        else run_zlib(job);
    }

private:
    void run_isal(chunk_job& job) {
        isal_zstream z;
        isal_deflate_init(&z);
        z.level = 1;
        z.level_buf = level_buf_.data();
        z.level_buf_size = std::uint32_t(level_buf_.size());
        z.end_of_stream = job.last ? 1 : 0;
        z.flush = job.last ? NO_FLUSH : SYNC_FLUSH;
        // The history lets matches reach back into the previous chunk, whose bytes a reader will
        // already have unpacked at that point. It has to be set before the first call that
        // compresses, and it is empty for the first chunk of an entry.
        if (!job.history.empty() &&
            isal_deflate_set_dict(&z, reinterpret_cast<std::uint8_t*>(job.history.data()), std::uint32_t(job.history.size())) != COMP_OK)
            throw error("Cannot build the workbook archive: the compressor failed");
        z.next_in = reinterpret_cast<std::uint8_t*>(job.input.data());
        z.avail_in = std::uint32_t(job.input.size());
        std::size_t used = 0;
        for (;;) {
            // Set again in each round, because growing the output may move its buffer; used marks
            // where the bytes written so far end.
            z.next_out = reinterpret_cast<std::uint8_t*>(job.output.data() + used);
            z.avail_out = std::uint32_t(job.output.size() - used);
            if (isal_deflate(&z) != COMP_OK) throw error("Cannot build the workbook archive: the compressor failed");
            used = job.output.size() - z.avail_out;
            // For a chunk that is not the last, consumed input is not enough: a completely filled
            // buffer may mean that part of the flush is still pending. Space left over shows that
            // all of it came out.
            const bool finished = job.last ? z.internal_state.state == ZSTATE_END : z.avail_in == 0 && z.avail_out > 0;
            if (finished) break;
            // A full chunk starts with 1048576 / 4 + 1024 = 263168 bytes of room and grows to
            // 526336, then 1052672.
            job.output.resize(job.output.size() * 2);
        }
        // The size must be exact, since collect() takes it as the packed size and appends the
        // whole string to the archive.
        job.output.resize(used);
    }

    void run_zlib(chunk_job& job) {
        // Drops the previous job's window and stream state but keeps the level and the
        // allocations, so one compressor can serve many chunks.
        deflateReset(&z_);
        if (!job.history.empty() &&
            deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(job.history.data()), uInt(job.history.size())) != Z_OK)
            throw error("Cannot build the workbook archive: the compressor failed");
        z_.next_in = reinterpret_cast<Bytef*>(job.input.data());
        z_.avail_in = uInt(job.input.size());
        std::size_t used = 0;
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(job.output.data() + used);
            z_.avail_out = uInt(job.output.size() - used);
            const int rc = deflate(&z_, flush);
            // Other results are not treated as failures: Z_BUF_ERROR just says that no progress
            // was possible, and the test below decides whether more room is needed.
            if (rc == Z_STREAM_ERROR) throw error("Cannot build the workbook archive: the compressor failed");
            used = job.output.size() - z_.avail_out;
            const bool finished = job.last ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out > 0;
            if (finished) break;
            job.output.resize(job.output.size() * 2);
        }
        job.output.resize(used);
    }

    int level_;
    std::vector<std::uint8_t> level_buf_;
    // Must be zeroed before deflateInit2, which reads the allocator pointers; null selects zlib's
    // own allocator.
    z_stream z_{};
};

}  // namespace

// An explicit option wins over the environment variable, which wins over the default. A level from
// the caller is clamped, so 12 becomes 9 and -3 becomes 1, whereas an environment value out of
// range is ignored.
deflate_options resolve(deflate_options options) {
    if (options.level == 0) options.level = int(setting("SHEETCAST_COMPRESSION", 1, 9));
    if (options.level == 0) options.level = 1;
    options.level = std::clamp(options.level, 1, 9);
    if (options.threads == 0) options.threads = setting("SHEETCAST_SAVE_THREADS", 1, 1024);
    if (options.threads == 0) options.threads = cores_available();
    return options;
}

// The compressors and the threads they run on. Jobs are collected in the order they were
// handed in; at most two per thread are in flight, so that memory stays bounded while the
// caller goes on making the next chunk.
struct zip_writer::compressors {
    explicit compressors(const deflate_options& o) : options(resolve(o)), own(options.level) {}
    ~compressors() {
        {
            // Setting the flag under the mutex keeps a worker from missing the wake-up between
            // testing its condition and going to sleep. Jobs still queued are dropped, and a
            // running one finishes before its thread is joined, so the jobs outlive the threads
            // using them.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake_workers.notify_all();
        for (auto& t : workers) t.join();
    }

    // Called for each chunk that may go to a thread, and does nothing once there are workers.
    // Archives made of small entries thus never start a thread.
    void start_workers() {
        if (!workers.empty() || options.threads < 2) return;
        // With fewer threads than asked for (a process at its limit), the ones there are do
        // the work; with none, the calling thread does.
        try {
            for (unsigned i = 0; i < options.threads; ++i)
                workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
    }

    // Each thread has its own compressor because the stream state cannot be shared. If it cannot
    // be built, the thread stays and hands that failure to each job it takes: an exception leaving
    // the thread would end the process, and a thread that quit would leave collect() waiting.
    void work() {
        std::unique_ptr<chunk_compressor> mine;
        std::exception_ptr start_failure;
        try {
            mine = std::make_unique<chunk_compressor>(options.level);
        } catch (...) {
            start_failure = std::current_exception();
        }
        std::unique_lock lock(mutex);
        for (;;) {
            wake_workers.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            chunk_job* job = queue.front();
            queue.pop_front();
            lock.unlock();
            std::exception_ptr failure = start_failure;
            if (!failure) {
                try {
                    mine->run(*job);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            lock.lock();
            // Both are set under the mutex after run() has finished, so a caller that sees done
            // also sees the output, the CRC and the failure.
            job->failure = failure;
            job->done = true;
            job_done.notify_all();
        }
    }

    // Reuses a collected job for its buffers. The old input and history are still in it; submit()
    // swaps them into the writer, which then overwrites them. The fields last and crc are set anew
    // for each job.
    std::unique_ptr<chunk_job> fresh_job() {
        if (spare.empty()) return std::make_unique<chunk_job>();
        auto job = std::move(spare.back());
        spare.pop_back();
        job->done = false;
        job->failure = nullptr;
        return job;
    }

    // Must stay declared before own, which is constructed from the resolved level.
    deflate_options options;
    chunk_compressor own;  // for the entries that fit in one chunk, and with a single thread
    std::vector<std::thread> workers;
    // Guards queue, stopping and the done flags. The containers in_flight and spare are used by
    // the calling thread alone.
    std::mutex mutex;
    std::condition_variable wake_workers, job_done;
    std::deque<chunk_job*> queue;                       // waiting for a thread
    std::deque<std::unique_ptr<chunk_job>> in_flight;   // in the order of the stream
    std::vector<std::unique_ptr<chunk_job>> spare;      // done with, their buffers kept
    bool stopping = false;
};

zip_writer::zip_writer(deflate_options options) : pool_(std::make_unique<compressors>(options)) {}

zip_writer::zip_writer(int fd, deflate_options options) : pool_(std::make_unique<compressors>(options)), fd_(fd) {
    out_.reserve(chunk_size + 65536);
}

zip_writer::~zip_writer() = default;

// The position of the next byte in the archive is flushed_ + out_.size(), and flushing leaves that
// sum unchanged. A write may take just part of the data or be interrupted by a signal, hence the
// loop. Without a descriptor everything stays in memory.
void zip_writer::flush_output() {
    if (fd_ < 0 || out_.empty()) return;
    const char* data = out_.data();
    std::size_t size = out_.size();
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        data += n;
        size -= std::size_t(n);
    }
    flushed_ += out_.size();
    out_.clear();
}

void zip_writer::emit(std::string_view bytes) {
    out_ += bytes;
    if (fd_ >= 0 && out_.size() >= chunk_size) flush_output();
}

// A range may straddle the two: with flushed_ at 1000, 12 bytes at offset 994 put 6 in the file
// and 6 at the start of out_. Offsets count from the start of the file, so the archive must begin
// there. pwrite leaves the file position alone, so later writes still append.
void zip_writer::patch(std::uint64_t offset, std::string_view bytes) {
    // The part still in memory is changed there, the part already written in the file.
    while (!bytes.empty() && offset < flushed_) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(bytes.size(), flushed_ - offset));
        const ssize_t w = ::pwrite(fd_, bytes.data(), n, off_t(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        offset += std::uint64_t(w);
        bytes.remove_prefix(std::size_t(w));
    }
    if (!bytes.empty()) std::memcpy(out_.data() + (offset - flushed_), bytes.data(), bytes.size());
}

void zip_writer::begin(std::string_view name) {
    if (open_) end();
    // The end record counts entries in 16 bits, so 65535 is the most that fits.
    if (entries_.size() >= 0xFFFF) throw error("Cannot build the workbook archive: too many parts");
    entry e;
    e.name = std::string(name);
    e.offset = flushed_ + out_.size();
    e.crc = 0;
    entries_.push_back(std::move(e));
    // Local header; CRC and sizes are filled in when the entry ends.
    std::string h;
    put32(h, 0x04034b50);
    put16(h, 20);
    put16(h, utf8_names);
    put16(h, 8);  // deflate
    put16(h, dos_time);
    put16(h, dos_date);
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    put16(h, std::uint32_t(name.size()));
    put16(h, 0);
    h += name;
    emit(h);
    // Each entry is a deflate stream of its own, so matches must not reach back into the previous
    // entry.
    chunk_.clear();
    history_.clear();
    open_ = true;
}

void zip_writer::submit(bool last) {
    compressors& en = *pool_;
    auto job = en.fresh_job();
    job->input.swap(chunk_);
    job->history.swap(history_);
    job->last = last;
    // The next chunk is primed with the end of this one.
    const std::size_t keep = std::min(history_size, job->input.size());
    // Copies the tail before the job is handed over: from a full chunk, the 32768 bytes starting
    // at 1015808. After that the input belongs to the worker.
    history_.assign(job->input, job->input.size() - keep, keep);
    chunk_.clear();
    // This also takes the tail of a longer entry when all its earlier chunks have been collected
    // already.
    if (last && en.in_flight.empty()) {
        // A whole entry in one chunk: no thread to wait for.
        en.own.run(*job);
        job->done = true;
        en.in_flight.push_back(std::move(job));
        return;
    }
    en.start_workers();
    if (en.workers.empty()) {
        en.own.run(*job);
        job->done = true;
        en.in_flight.push_back(std::move(job));
        return;
    }
    {
        std::lock_guard lock(en.mutex);
        // The queue holds a plain pointer. It stays valid when the unique_ptr moves into
        // in_flight, which keeps the job alive until it has been collected.
        en.queue.push_back(job.get());
        en.in_flight.push_back(std::move(job));
    }
    en.wake_workers.notify_one();
}

// Takes finished jobs from the front, so the output follows the input order whichever thread
// finishes first. Without wait_all it blocks just while too many are in flight: with 4 workers,
// the ninth job makes it wait for the oldest.
void zip_writer::collect(bool wait_all) {
    compressors& en = *pool_;
    entry& e = entries_.back();
    const std::size_t most = wait_all ? 0 : 2 * std::max<std::size_t>(en.workers.size(), 1);
    while (!en.in_flight.empty()) {
        chunk_job& job = *en.in_flight.front();
        {
            std::unique_lock lock(en.mutex);
            if (!job.done) {
                if (en.in_flight.size() <= most) return;
                en.job_done.wait(lock, [&] { return job.done; });
            }
        }
        if (job.failure) std::rethrow_exception(job.failure);
        // Combining needs the length of the appended input, which is why a job keeps its input
        // until here.
        e.crc = std::uint32_t(crc32_combine(e.crc, job.crc, z_off_t(job.input.size())));
        e.size += job.input.size();
        e.packed += job.output.size();
        emit(job.output);
        en.spare.push_back(std::move(en.in_flight.front()));
        en.in_flight.pop_front();
    }
}

// A full chunk is held back until more data arrives, because the final chunk has to be compressed
// as the last. Exactly 1 MiB therefore makes one chunk, and one byte more makes two.
void zip_writer::write(std::string_view data) {
    if (!open_) throw error("Cannot build the workbook archive: data outside an entry");
    while (!data.empty()) {
        if (chunk_.size() == chunk_size) {
            // More input follows a full chunk, so it is not the last one.
            submit(false);
            collect(false);
        }
        if (chunk_.capacity() < chunk_size) chunk_.reserve(chunk_size);
        const std::size_t n = std::min(data.size(), chunk_size - chunk_.size());
        chunk_.append(data.data(), n);
        data.remove_prefix(n);
    }
}

void zip_writer::end() {
    if (!open_) return;
    open_ = false;
    // Runs even when nothing was written, since an empty entry still needs a final deflate block.
    submit(true);
    collect(true);
    entry& e = entries_.back();
    // Checked before the casts below, which would otherwise silently cut the values to 32 bits.
    if (e.size > zip32_limit || e.packed > zip32_limit || flushed_ + out_.size() > zip32_limit)
        throw error("Cannot build the workbook archive: the part \"" + e.name + "\" is larger than 4 GiB");
    std::string fields;
    put32(fields, e.crc);
    put32(fields, std::uint32_t(e.packed));
    put32(fields, std::uint32_t(e.size));
    // The CRC, packed size and size lie 14 bytes into the local header, after the 4-byte signature
    // and five 16-bit fields.
    patch(e.offset + 14, fields);
}

void zip_writer::add(std::string_view name, std::string_view data) {
    begin(name);
    write(data);
    end();
}

// Ends the entry still open, then appends the directory, which repeats each entry's details and
// gives the offset of its local header. Returns the whole archive when writing to memory; with a
// descriptor the bytes have been flushed and the result is empty.
std::string zip_writer::finish() {
    end();
    const std::uint64_t directory = flushed_ + out_.size();
    std::string d;
    for (const auto& e : entries_) {
        put32(d, 0x02014b50);
        put16(d, 20);  // made by: version 2.0
        put16(d, 20);  // needed: version 2.0
        put16(d, utf8_names);
        put16(d, 8);
        put16(d, dos_time);
        put16(d, dos_date);
        put32(d, e.crc);
        put32(d, std::uint32_t(e.packed));
        put32(d, std::uint32_t(e.size));
        put16(d, std::uint32_t(e.name.size()));
        put16(d, 0);  // extra
        put16(d, 0);  // comment
        put16(d, 0);  // disk
        put16(d, 0);  // internal attributes
        put32(d, 0);  // external attributes
        put32(d, std::uint32_t(e.offset));
        d += e.name;
    }
    const std::uint64_t directory_size = d.size();
    if (directory + directory_size > zip32_limit) throw error("Cannot build the workbook archive: it is larger than 4 GiB");
    put32(d, 0x06054b50);
    put16(d, 0);
    put16(d, 0);
    put16(d, std::uint32_t(entries_.size()));
    put16(d, std::uint32_t(entries_.size()));
    put32(d, std::uint32_t(directory_size));
    put32(d, std::uint32_t(directory));
    put16(d, 0);
    emit(d);
    flush_output();
    entries_.clear();
    return std::move(out_);
}

// The resolved setting, not the number of threads running: workers start late and may be fewer.
unsigned zip_writer::threads() const noexcept { return pool_->options.threads; }

// Calls make from several threads at once, in no fixed order of completion, but sink just from the
// calling thread and in index order. The text given to sink is reused afterwards, so sink must
// copy what it wants to keep.
void make_in_order(std::size_t count, unsigned threads, const std::function<void(std::size_t, std::string&)>& make,
                   const std::function<void(std::string_view)>& sink) {
    struct piece {
        std::string text;
        bool done = false;
        std::exception_ptr failure;
    };
    // Piece i goes into slot i % window, free again once piece i - window is handed on.
    const std::size_t window = 2 * std::size_t(std::max(threads, 1u));
    std::vector<piece> slots(window);
    std::mutex mutex;
    std::condition_variable made, handed_on;
    std::size_t next = 0, handed = 0;
    bool stopping = false;

    auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            handed_on.wait(lock, [&] { return stopping || next == count || next < handed + window; });
            if (stopping || next == count) return;
            // Claimed under the lock, so no two threads get the same piece. The slot is then this
            // thread's alone until done is set.
            const std::size_t i = next++;
            piece& p = slots[i % window];
            lock.unlock();
            p.text.clear();
            try {
                make(i, p.text);
            } catch (...) {
                p.failure = std::current_exception();
            }
            lock.lock();
            p.done = true;
            made.notify_one();
        }
    };
    std::vector<std::thread> workers;
    // The threads stop, and are waited for, however this call ends.
    struct joiner {
        std::vector<std::thread>& workers;
        std::mutex& mutex;
        std::condition_variable& handed_on;
        bool& stopping;
        ~joiner() {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            handed_on.notify_all();
            for (auto& t : workers) t.join();
        }
    } stop_workers{workers, mutex, handed_on, stopping};
    if (threads > 1 && count > 1) {
        // With fewer threads than asked for, the ones there are do the work; with none,
        // the calling thread does.
        try {
            for (std::size_t i = 0; i < std::min<std::size_t>(threads, count); ++i) workers.emplace_back(work);
        } catch (const std::system_error&) {
        }
    }
    if (workers.empty()) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text.clear();
            make(i, text);
            sink(text);
        }
        return;
    }
    while (handed < count) {
        piece& p = slots[handed % window];
        {
            std::unique_lock lock(mutex);
            made.wait(lock, [&] { return p.done; });
        }
        // Pieces before this one have already gone to sink, and none after it will.
        if (p.failure) std::rethrow_exception(p.failure);
        // Runs without the lock so that the workers can go on; the slot cannot be taken again
        // until handed grows.
        sink(p.text);
        {
            std::lock_guard lock(mutex);
            // Reset together with the increment that frees the slot. Otherwise the next piece
            // there could look finished before it was made.
            p.done = false;
            ++handed;
        }
        // One more piece may be begun now.
        handed_on.notify_one();
    }
}

std::string write_zip(std::span<const std::pair<std::string, std::string_view>> entries, deflate_options options) {
    zip_writer w(options);
    for (const auto& [name, data] : entries) w.add(name, data);
    return w.finish();
}

}  // namespace sheet::xlsx
