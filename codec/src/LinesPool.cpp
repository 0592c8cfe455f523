// The stream decoder (LineDecoder): documents from the splitter gathered in
// batches, decoded on a pool of threads the decoder owns (or, with one
// thread, by the caller as it takes them), and given out in input order.
// At most a few batches per thread are decoded ahead of the caller, so
// that the values held stay bounded whatever the length of the stream.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "LinesImpl.h"
#include "kel/json/Lines.h"

namespace Kel {
namespace Json {

namespace detail {

namespace {

// A batch is handed to a thread once its texts reach this size (or at the
// end of each Feed), so that the threads meet once per batch, not once per
// document.
constexpr std::size_t kBatchBytes = std::size_t{64} << 10;
constexpr std::size_t kBatchDocuments = 512;
// Batches decoded ahead of the caller, per thread.
constexpr std::size_t kBatchesPerThread = 3;

void Shift(std::size_t& line, std::size_t& column, const LineEntry& entry) {
  if (line == 0) return;
  if (line == 1) column += entry.column - 1;
  line += entry.line - 1;
}

// The one place a message names in its text ("... the object opened at
// 1:1 is closed"), moved as its error is.
void ShiftMessage(std::string& message, const LineEntry& entry) {
  constexpr std::string_view kOpened = " opened at ";
  const std::size_t at = message.find(kOpened);
  if (at == std::string::npos) return;
  const std::size_t start = at + kOpened.size();
  std::size_t p = start;
  const auto number = [&](std::size_t& value) {
    const std::size_t first = p;
    value = 0;
    while (p < message.size() && message[p] >= '0' && message[p] <= '9') {
      value = value * 10 + static_cast<std::size_t>(message[p++] - '0');
    }
    return p > first;
  };
  std::size_t line = 0;
  std::size_t column = 0;
  if (!number(line) || p >= message.size() || message[p++] != ':' || !number(column)) return;
  if (message.compare(p, 10, " is closed") != 0) return;
  Shift(line, column, entry);
  message.replace(start, p - start, std::to_string(line) + ":" + std::to_string(column));
}

}  // namespace

void DecodeEntry(const std::string& text, LineEntry& entry, const DecodeOptions& options,
                 const Pyrm::Type* type) noexcept {
  entry.decoded = true;
  try {
    const std::string_view document(text.data() + entry.offset, entry.length);
    try {
      entry.value = type != nullptr ? Decode(document, *type, options, &entry.warnings)
                                    : Decode(document, options, &entry.warnings);
    } catch (const DecodeError& error) {
      std::vector<DecodeError::Error> errors = error.Errors();
      if (errors.empty()) {
        errors.push_back({error.Message(), error.Path(), error.Line(), error.Column()});
      }
      for (DecodeError::Error& one : errors) {
        Shift(one.line, one.column, entry);
        ShiftMessage(one.message, entry);
      }
      entry.error.emplace(std::move(errors));
    }
    for (Warning& warning : entry.warnings) Shift(warning.line, warning.column, entry);
  } catch (...) {
    entry.value.reset();
    entry.error.reset();
    entry.failure = std::current_exception();
  }
}

}  // namespace detail

using detail::LineBatch;
using detail::LineEntry;

struct LineDecoder::Impl final : detail::SplitSink {
  explicit Impl(LinesOptions given)
      : options(std::move(given)),
        limit(
            std::min(options.decode.maxBytes != 0 ? options.decode.maxBytes : kDefaultMaxLineBytes,
                     std::numeric_limits<std::size_t>::max() / 2)),
        threads(options.decode.threads != 0 ? options.decode.threads
                                            : std::max(1u, std::thread::hardware_concurrency())),
        window(detail::kBatchesPerThread * threads),
        splitter(options.concatenated, limit, options.onError == LinesOptions::OnError::Skip) {
    options.decode.maxBytes = 0;  // the splitter's to check
  }

  ~Impl() override { Stop(); }

  void Start() {
    if (threads <= 1) return;
    workers.reserve(threads);
    try {
      for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
    } catch (...) {
      Stop();
      throw;
    }
  }

  void Stop() noexcept {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    work.notify_all();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
  }

  // A pool thread: the next batch not yet decoded, within the window.
  void Work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return stopping || (nextRun < queue.size() && nextRun < window); });
      if (stopping) return;
      LineBatch& batch = *queue[nextRun++];
      lock.unlock();
      DecodeBatch(batch);
      lock.lock();
      batch.done = true;
      ready.notify_one();
    }
  }

  void DecodeBatch(LineBatch& batch) const noexcept {
    const bool stop = options.onError == LinesOptions::OnError::Stop;
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
      LineEntry& entry = batch.entries[i];
      if (!entry.decoded) detail::DecodeEntry(batch.text, entry, options.decode, options.type);
      if (stop && (entry.error || entry.failure)) {
        // Nothing after it is given out.
        while (batch.entries.size() > i + 1) batch.entries.pop_back();
        break;
      }
    }
  }

  // ---- The splitter's sink (the caller's thread) ----

  LineEntry& Add(std::size_t line, std::size_t column) {
    if (!building) {
      if (!spare.empty()) {
        building = std::move(spare.back());
        spare.pop_back();
      } else {
        building = std::make_unique<LineBatch>();
      }
    }
    LineEntry& entry = building->entries.emplace_back();
    entry.index = documents++;
    entry.line = line;
    entry.column = column;
    entry.offset = building->text.size();
    return entry;
  }

  bool Document(std::string_view text, std::size_t line, std::size_t column) override {
    LineEntry& entry = Add(line, column);
    try {
      building->text.append(text);
    } catch (...) {
      building->entries.pop_back();
      --documents;
      throw;
    }
    entry.length = text.size();
    if (building->text.size() >= detail::kBatchBytes ||
        building->entries.size() >= detail::kBatchDocuments) {
      Push();
    }
    return true;
  }

  bool Oversized(std::size_t line, std::size_t column) override {
    LineEntry& entry = Add(line, column);
    entry.decoded = true;
    try {
      entry.error.emplace("document on line " + std::to_string(line) + " is larger than " +
                              std::to_string(limit) + " bytes",
                          std::string(), line, column);
    } catch (...) {
      entry.error.reset();
      entry.failure = std::current_exception();
    }
    return true;
  }

  // The batch being built, to the threads.
  void Push() {
    if (!building || building->entries.empty()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(building));
    }
    building.reset();
    if (threads > 1) work.notify_one();
  }

  void Recycle(std::unique_ptr<LineBatch> batch) {
    batch->entries.clear();
    batch->text.clear();
    batch->taken = 0;
    batch->done = false;
    if (batch->text.capacity() > 2 * detail::kBatchBytes) return;
    if (spare.size() < 2) spare.push_back(std::move(batch));
  }

  LinesOptions options;
  const std::size_t limit;
  const unsigned threads;
  const std::size_t window;
  detail::LineSplitter splitter;

  // The caller's alone.
  std::unique_ptr<LineBatch> building;            // documents not yet pushed
  std::unique_ptr<LineBatch> front;               // the batch being given out
  std::vector<std::unique_ptr<LineBatch>> spare;  // for the next batches
  std::size_t documents = 0;
  bool closed = false;
  bool finished = false;  // Stop mode, after the first failed document

  // Shared with the threads, under `mutex`.
  std::mutex mutex;
  std::condition_variable work;                  // the threads wait for a batch
  std::condition_variable ready;                 // the caller waits for the front batch
  std::deque<std::unique_ptr<LineBatch>> queue;  // in order
  std::size_t nextRun = 0;                       // in `queue`: the next batch to decode
  bool stopping = false;
  std::vector<std::thread> workers;
};

LineDecoder::LineDecoder(LinesOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->Start();
}

LineDecoder::~LineDecoder() = default;

void LineDecoder::Feed(std::string_view bytes) {
  Impl& impl = *impl_;
  if (impl.finished || impl.closed) return;
  impl.splitter.Feed(bytes, impl);
  impl.Push();
}

void LineDecoder::Close() {
  Impl& impl = *impl_;
  if (impl.closed) return;
  impl.closed = true;
  if (!impl.finished) impl.splitter.Close(impl);
  impl.Push();
}

bool LineDecoder::Next(LineDocument& out) {
  Impl& impl = *impl_;
  if (impl.front && impl.front->taken == impl.front->entries.size()) {
    impl.Recycle(std::move(impl.front));
    impl.front.reset();
  }
  if (impl.finished) return false;
  if (!impl.front) {
    std::unique_lock<std::mutex> lock(impl.mutex);
    if (impl.queue.empty()) return false;
    if (impl.threads > 1) {
      impl.ready.wait(lock, [&impl] { return impl.queue.front()->done; });
      --impl.nextRun;
    }
    impl.front = std::move(impl.queue.front());
    impl.queue.pop_front();
    lock.unlock();
    if (impl.threads > 1) impl.work.notify_one();
  }
  LineBatch& batch = *impl.front;
  LineEntry& entry = batch.entries[batch.taken++];
  if (!entry.decoded) {
    detail::DecodeEntry(batch.text, entry, impl.options.decode, impl.options.type);
  }
  const bool failed = entry.error || entry.failure;
  if (failed && impl.options.onError == LinesOptions::OnError::Stop) {
    impl.finished = true;
    // Batches not yet begun are not decoded.
    const std::lock_guard<std::mutex> lock(impl.mutex);
    impl.queue.erase(impl.queue.begin() + static_cast<std::ptrdiff_t>(impl.nextRun),
                     impl.queue.end());
  }
  if (entry.failure) std::rethrow_exception(std::exchange(entry.failure, nullptr));
  out.index = entry.index;
  out.line = entry.line;
  out.text = std::string_view(batch.text.data() + entry.offset, entry.length);
  out.value = std::move(entry.value);
  out.warnings.swap(entry.warnings);
  entry.warnings.clear();
  out.error.reset();
  if (entry.error) {
    out.error.emplace(std::move(*entry.error));
    entry.error.reset();
  }
  return true;
}

bool LineDecoder::WantsInput() const {
  Impl& impl = *impl_;
  if (impl.closed || impl.finished) return false;
  if (impl.front && impl.front->taken < impl.front->entries.size()) return false;
  const std::lock_guard<std::mutex> lock(impl.mutex);
  return impl.queue.empty();
}

std::size_t LineDecoder::BufferedCapacity() const { return impl_->splitter.Capacity(); }

}  // namespace Json
}  // namespace Kel
