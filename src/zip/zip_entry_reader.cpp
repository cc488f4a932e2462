#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <span>

#include "zip/zip_archive.h"

namespace kvr {
namespace {

constexpr std::size_t kInputBlock = 64 * 1024;

// zlib counts in 32-bit unsigned integers.
uInt clamp_to_uint(std::size_t count) {
  return static_cast<uInt>(std::min<std::size_t>(count, std::numeric_limits<uInt>::max()));
}

}  // namespace

struct ZipEntryReader::State {
  RandomAccessFile& file;
  bool deflated = false;
  std::uint64_t next_offset = 0;  // where the next compressed bytes are read from
  std::uint64_t input_left = 0;   // compressed bytes not yet read from the file
  std::uint32_t declared_crc = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool data_ended = false;  // no more bytes will come; the next read checks and ends
  bool checked = false;     // the end has been checked and found good
  // Only for deflate. zlib's state points back at its z_stream, which therefore never moves once initialized.
  z_stream stream{};
  bool stream_started = false;
  std::unique_ptr<std::array<Bytef, kInputBlock>> input;

  explicit State(RandomAccessFile& f) : file(f) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (stream_started) inflateEnd(&stream);
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<ZipEntryReader> ZipEntryReader::start(RandomAccessFile& file, const ZipEntry& entry, std::uint64_t data_offset) {
  auto state = std::make_unique<State>(file);
  state->deflated = entry.method == 8;
  state->next_offset = data_offset;
  state->input_left = entry.compressed_size;
  state->declared_crc = entry.crc32;
  if (state->deflated) {
    state->input = std::make_unique_for_overwrite<std::array<Bytef, kInputBlock>>();
    // Negative window bits: a raw deflate stream, as ZIP stores it, without zlib's header and trailer.
    if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK) return Error("cannot start decompression");
    state->stream_started = true;
  }
  return ZipEntryReader(std::move(state));
}

Result<std::size_t> ZipEntryReader::read(std::span<std::byte> buffer) {
  if (state_->checked) return 0;
  if (state_->data_ended) return finish();
  if (buffer.empty()) return 0;
  Result<std::size_t> got = state_->deflated ? read_deflated(buffer) : read_stored(buffer);
  if (!got) return got;
  if (*got == 0) return finish();
  state_->crc = crc32(state_->crc, reinterpret_cast<const Bytef*>(buffer.data()), clamp_to_uint(*got));
  return got;
}

Result<std::size_t> ZipEntryReader::finish() {
  State& state = *state_;
  state.data_ended = true;
  if (state.crc != state.declared_crc) return Error("CRC-32 mismatch");
  state.checked = true;
  return 0;
}

Result<std::size_t> ZipEntryReader::read_stored(std::span<std::byte> buffer) {
  State& state = *state_;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), state.input_left));
  if (wanted == 0) return 0;
  Result<std::size_t> got = state.file.read_at(state.next_offset, buffer.first(wanted));
  if (!got) return got;
  // The data were inside the file when the entry was opened: the file has shrunk since.
  if (*got != wanted) return Error("entry data end early");
  state.next_offset += wanted;
  state.input_left -= wanted;
  return wanted;
}

Result<std::size_t> ZipEntryReader::read_deflated(std::span<std::byte> buffer) {
  State& state = *state_;
  z_stream& stream = state.stream;
  stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
  stream.avail_out = clamp_to_uint(buffer.size());
  const uInt offered = stream.avail_out;
  for (;;) {
    if (stream.avail_in == 0 && state.input_left > 0) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kInputBlock, state.input_left));
      Result<std::size_t> got =
          state.file.read_at(state.next_offset, std::as_writable_bytes(std::span(*state.input)).first(wanted));
      if (!got) return got;
      if (*got != wanted) return Error("entry data end early");
      state.next_offset += wanted;
      state.input_left -= wanted;
      stream.next_in = state.input->data();
      stream.avail_in = static_cast<uInt>(wanted);
    }
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = offered - stream.avail_out;
    if (status == Z_STREAM_END) {
      // Whatever follows the end of the stream within the entry's compressed size is not content.
      state.data_ended = produced > 0;
      return produced;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) return Error("compressed data are corrupt");
    if (produced > 0) return produced;
    // With input and room for output, zlib only reports no progress on data it cannot use.
    if (status == Z_BUF_ERROR && stream.avail_in > 0) return Error("compressed data are corrupt");
    if (stream.avail_in == 0 && state.input_left == 0) return Error("compressed data end early");
  }
}

}  // namespace kvr
