#include "services/buffered_output.hpp"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "services/fatal_error.hpp"
#include "services/number_format.hpp"

namespace vomesh {

// A thread that writes one buffer at a time to the file while the output
// fills its other buffer. It raises nothing: a failure is kept, with the
// platform's error, for the output's own thread to report.
class TBufferedOutput::TBackgroundWriter {
 public:
  explicit TBackgroundWriter(const TBinaryFile& file)
      : file_(file), spare_(new char[BUFFER_SIZE + CLAIM_MAX]), thread_([this] { Run(); }) {}
  ~TBackgroundWriter() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  TBackgroundWriter(const TBackgroundWriter&) = delete;
  TBackgroundWriter& operator=(const TBackgroundWriter&) = delete;

  // Waits for the buffer in hand to be written; false with the platform's
  // error if that failed.
  bool Await(int& platform_error) {
    std::unique_lock<std::mutex> hold(lock_);
    idle_.wait(hold, [this] { return !busy_; });
    platform_error = platform_error_;
    return !failed_;
  }
  // Takes `buffer`'s first n bytes to write, after Await, and gives back
  // its spare buffer in exchange.
  void Hand(std::unique_ptr<char[]>& buffer, std::size_t n) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      buffer.swap(spare_);
      size_ = n;
      busy_ = true;
    }
    wake_.notify_one();
  }
  // The buffer that the next Hand takes; it holds the bytes last handed.
  char* Spare() { return spare_.get(); }

 private:
  void Run() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return busy_ || stopping_; });
      if (!busy_) return;
      // Once a write failed, the run ends at the next Await: nothing more
      // goes to the file.
      if (!failed_) {
        hold.unlock();
        int error = 0;
        const bool written = file_.TryWrite(spare_.get(), size_, error);
        hold.lock();
        if (!written) {
          failed_ = true;
          platform_error_ = error;
        }
      }
      busy_ = false;
      idle_.notify_one();
    }
  }

  const TBinaryFile& file_;
  std::mutex lock_;
  std::condition_variable wake_;   // work or the end, for the thread
  std::condition_variable idle_;   // the work done, for the output
  std::unique_ptr<char[]> spare_;  // being written while busy_
  std::size_t size_ = 0;
  bool busy_ = false, stopping_ = false, failed_ = false;
  int platform_error_ = 0;
  std::thread thread_;  // last, started once everything it uses is made
};

TBufferedOutput::TBufferedOutput(std::string name)
    : file_(std::move(name)), buffer_(new char[BUFFER_SIZE + CLAIM_MAX]) {}

TBufferedOutput::TBufferedOutput(TBinaryFile::TStandardOutput standard_output)
    : file_(standard_output),
      flush_at_line_end_(true),
      buffer_(new char[BUFFER_SIZE + CLAIM_MAX]),
      background_tried_(true) {}

TBufferedOutput::~TBufferedOutput() = default;

void TBufferedOutput::Create() {
  file_.Create();
  fill_ = 0;
  background_tried_ = false;
}

void TBufferedOutput::Close() {
  AwaitBackgroundWrite();
  background_.reset();
  WriteOut(fill_);
  file_.Close();
}

void TBufferedOutput::AwaitBackgroundWrite() {
  int platform_error = 0;
  if (background_ && !background_->Await(platform_error)) {
    file_.RaiseWriteFailure(platform_error, TWriteFailure::DISK_FULL);
  }
}

void TBufferedOutput::WriteOutFull() {
  if (!background_tried_) {
    // A file of one buffer or less never gets here, so a small output
    // starts no thread.
    background_tried_ = true;
    try {
      background_ = std::make_unique<TBackgroundWriter>(file_);
    } catch (const std::system_error&) {
      // No thread (a process limit, no memory for its stack): written in
      // turn below.
    } catch (const std::bad_alloc&) {
    }
  }
  if (!background_) {
    WriteOut(BUFFER_SIZE);
    return;
  }
  file_.RequireWritable();
  AwaitBackgroundWrite();
  // What the buffer holds past BUFFER_SIZE moves to the front of the other
  // buffer, which the output fills next.
  fill_ -= BUFFER_SIZE;
  std::memcpy(background_->Spare(), buffer_.get() + BUFFER_SIZE, fill_);
  background_->Hand(buffer_, BUFFER_SIZE);
}

// Writes out the first n bytes of the buffer and moves the rest to the
// front; the bytes count as gone only when all of them went.
void TBufferedOutput::WriteOut(std::size_t n) {
  file_.Write(buffer_.get(), static_cast<std::int64_t>(n), TWriteFailure::DISK_FULL);
  fill_ -= n;
  std::memmove(buffer_.get(), buffer_.get() + n, fill_);
}

void TBufferedOutput::FlushQuietly() {
  file_.WriteQuietly(buffer_.get(), fill_);
  fill_ = 0;
}

void TBufferedOutput::Append(const char* data, std::size_t n) {
  file_.RequireWritable();
  while (n > 0) {
    std::size_t room = BUFFER_SIZE - fill_;
    std::size_t take = n < room ? n : room;
    std::memcpy(buffer_.get() + fill_, data, take);
    fill_ += take;
    data += take;
    n -= take;
    if (fill_ == BUFFER_SIZE) WriteOutFull();
  }
}

void TBufferedOutput::WriteStr(std::string_view text) { Append(text.data(), text.size()); }

void TBufferedOutput::WriteUInt(std::uint64_t value) {
  char digits[UINT_TEXT_MAX];
  char* end = AppendUnsigned(digits, value);
  Append(digits, static_cast<std::size_t>(end - digits));
}

void TBufferedOutput::WriteLn() {
  Append("\r\n", 2);
  if (flush_at_line_end_) WriteOut(fill_);
}

namespace {

// Progress text still in the buffer goes out before a fatal report.
void FlushStdOutOnFatalEnd() { StdOut().FlushQuietly(); }

}  // namespace

TBufferedOutput& StdOut() {
  static TBufferedOutput stream(TBinaryFile::TStandardOutput{});
  static const bool registered = (AtFatalEnd(FlushStdOutOnFatalEnd), true);
  (void)registered;
  return stream;
}

}  // namespace vomesh
