// The one place zlib is used: raw deflate and CRC-32, framed as gzip here.
#include "store/gzip_codec.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <vector>

namespace kelbrin::store {
namespace {

// Written unchanged at the start of each payload, so the header never makes two encodings of the
// same bytes differ.
constexpr std::array<std::uint8_t, 10> gzip_header = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
/// Raw deflate (no zlib wrapper), 32 KiB window.
constexpr int raw_window_bits = -15;
/// zlib's default memory level.
constexpr int memory_level = 8;
// Bits of the header's flag byte. Each announces an optional field, and read_header has to consume
// those present in the order extra, name, comment, header checksum to find where the deflate data
// starts.
constexpr std::uint8_t flag_hcrc = 0x02, flag_extra = 0x04, flag_name = 0x08, flag_comment = 0x10;
constexpr std::uint8_t flag_reserved = 0xe0;

Error codec_error(std::string_view text) { return error_from_io_message(std::string(text)); }

/// zlib counts in uInt; feed it at most this many bytes per call.
constexpr std::size_t zlib_chunk_bytes = 1u << 30;

}  // namespace

// ---- writer ----

struct GzipWriter::State {
  ByteSink sink;
  z_stream stream{};
  bool initialised = false;
  uLong crc = crc32(0, nullptr, 0);
  // Wraps at 4 GiB on purpose: the gzip trailer holds the length modulo 2^32, so an input of 4 GiB
  // plus 5 bytes records 5.
  std::uint32_t length = 0;
  std::vector<Bytef> out = std::vector<Bytef>(gzip_output_buffer_bytes);

  ~State() {
    // Ends only a stream that deflateInit2 has set up, so a failed create can drop its state.
    if (initialised) deflateEnd(&stream);
  }

  Result<void> emit(std::span<const std::byte> bytes) { return sink(bytes); }

  // Runs deflate until the input is used up, or for Z_FINISH until the stream has ended, and
  // passes each filled part of the buffer to the sink. A sink failure stops it at once.
  Result<void> pump(int flush) {
    for (;;) {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      int rc = deflate(&stream, flush);
      if (rc == Z_STREAM_ERROR) return fail(codec_error("deflate stream error"));
      std::size_t produced = out.size() - stream.avail_out;
      if (produced > 0) {
        KELBRIN_CHECK(emit(std::as_bytes(std::span(out.data(), produced))));
      }
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return {};
        continue;
      }
      // A full output buffer can mean that more output is waiting, so another round is needed even
      // with no input left. If nothing was waiting, that round produces nothing and ends here.
      if (stream.avail_in == 0 && stream.avail_out != 0) return {};
    }
  }
};

// The state sits behind a pointer because zlib's internal state points back to its z_stream, which
// must not change address when the writer moves. These members are defined here, where State is a
// complete type.
GzipWriter::GzipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipWriter::GzipWriter(GzipWriter&&) noexcept = default;
GzipWriter& GzipWriter::operator=(GzipWriter&&) noexcept = default;
GzipWriter::~GzipWriter() = default;

Result<GzipWriter> GzipWriter::create(ByteSink sink) {
  auto state = std::make_unique<State>();
  state->sink = std::move(sink);
  if (deflateInit2(&state->stream, gzip_level, Z_DEFLATED, raw_window_bits, memory_level,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail(codec_error("deflate cannot start"));
  }
  state->initialised = true;
  KELBRIN_CHECK(state->emit(std::as_bytes(std::span(gzip_header))));
  return GzipWriter(std::move(state));
}

Result<void> GzipWriter::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // zlib's counters are narrower than size_t, so a large span goes in pieces: 2.5 GiB becomes
    // pieces of 1, 1 and 0.5 GiB.
    std::size_t n = std::min(bytes.size(), zlib_chunk_bytes);
    auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    state_->crc = crc32(state_->crc, data, static_cast<uInt>(n));
    state_->length += static_cast<std::uint32_t>(n);
    state_->stream.next_in = const_cast<Bytef*>(data);
    state_->stream.avail_in = static_cast<uInt>(n);
    KELBRIN_CHECK(state_->pump(Z_NO_FLUSH));
    // The whole piece can be skipped because pump returns success only when deflate has taken all
    // of its input.
    bytes = bytes.subspan(n);
  }
  return {};
}

// Call it once, after the last write. The destructor only frees the stream, so without this call
// the payload lacks its final block and trailer.
Result<void> GzipWriter::finish() {
  state_->stream.next_in = nullptr;
  state_->stream.avail_in = 0;
  KELBRIN_CHECK(state_->pump(Z_FINISH));
  std::array<std::byte, 8> trailer;
  const std::uint32_t crc = static_cast<std::uint32_t>(state_->crc);
  for (int i = 0; i < 4; ++i) {
    // Both numbers go out lowest byte first: a checksum of 0x11223344 becomes 44 33 22 11.
    trailer[i] = static_cast<std::byte>(crc >> (8 * i));
    trailer[4 + i] = static_cast<std::byte>(state_->length >> (8 * i));
  }
  return state_->emit(trailer);
}

// ---- reader ----

struct GzipReader::State {
  ByteSource source;
  z_stream stream{};
  bool initialised = false;
  bool done = false;
  bool header_read = false;
  std::vector<std::byte> in = std::vector<std::byte>(gzip_input_buffer_bytes);
  // The unread input is in[pos, end). Header, deflate data and trailer all draw from it, so bytes
  // read ahead by one step are there for the next.
  std::size_t pos = 0, end = 0;
  uLong crc = crc32(0, nullptr, 0);
  std::uint32_t length = 0;

  ~State() {
    if (initialised) inflateEnd(&stream);
  }

  /// More input into the buffer; false at the end of the source.
  Result<bool> refill() {
    // Does nothing while unread bytes remain, since a new read would overwrite them.
    if (pos < end) return true;
    KELBRIN_TRY(std::size_t n, source(in));
    pos = 0;
    end = n;
    return n > 0;
  }

  Result<std::uint8_t> header_byte() {
    KELBRIN_TRY(bool more, refill());
    if (!more) return fail(codec_error("invalid gzip header"));
    return static_cast<std::uint8_t>(in[pos++]);
  }

  Result<void> skip_header(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) KELBRIN_CHECK(header_byte());
    return {};
  }

  Result<void> skip_text_field() {
    for (std::size_t count = 0;; ++count) {
      // Bounds a field that never ends. Exactly the limit in text bytes plus the closing zero
      // still passes.
      if (count > gzip_header_field_limit_bytes) return fail(codec_error("gzip header field too long"));
      KELBRIN_TRY(std::uint8_t b, header_byte());
      if (b == 0) return {};
    }
  }

  Result<void> read_header() {
    std::array<std::uint8_t, 10> h;
    for (std::uint8_t& b : h) {
      KELBRIN_TRY(b, header_byte());
    }
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 0x08 || (h[3] & flag_reserved) != 0) {
      return fail(codec_error("invalid gzip header"));
    }
    const std::uint8_t flags = h[3];
    if (flags & flag_extra) {
      KELBRIN_TRY(std::uint8_t lo, header_byte());
      KELBRIN_TRY(std::uint8_t hi, header_byte());
      // The length is stored low byte first: lo 5 and hi 1 give 5 + 256 = 261 bytes to skip.
      KELBRIN_CHECK(skip_header(std::size_t{lo} | std::size_t{hi} << 8));
    }
    if (flags & flag_name) KELBRIN_CHECK(skip_text_field());
    if (flags & flag_comment) KELBRIN_CHECK(skip_text_field());
    if (flags & flag_hcrc) KELBRIN_CHECK(skip_header(2));
    return {};
  }

  Result<void> check_trailer() {
    std::array<std::uint8_t, 8> t;
    for (std::uint8_t& b : t) {
      // Asks for input before each byte, because the trailer can be split between two reads of the
      // source.
      KELBRIN_TRY(bool more, refill());
      if (!more) return fail(codec_error("incomplete deflate stream"));
      b = static_cast<std::uint8_t>(in[pos++]);
    }
    std::uint32_t crc_read = 0, length_read = 0;
    for (int i = 3; i >= 0; --i) {
      crc_read = crc_read << 8 | t[i];
      length_read = length_read << 8 | t[4 + i];
    }
    if (crc_read != static_cast<std::uint32_t>(crc) || length_read != length) {
      return fail(codec_error("corrupt gzip stream does not have a matching checksum"));
    }
    return {};
  }
};

GzipReader::GzipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipReader::GzipReader(GzipReader&&) noexcept = default;
GzipReader& GzipReader::operator=(GzipReader&&) noexcept = default;
GzipReader::~GzipReader() = default;

Result<GzipReader> GzipReader::create(ByteSource source) {
  auto state = std::make_unique<State>();
  state->source = std::move(source);
  if (inflateInit2(&state->stream, raw_window_bits) != Z_OK) return fail(codec_error("inflate cannot start"));
  state->initialised = true;
  return GzipReader(std::move(state));
}

// Returns as soon as some bytes are decoded, so a result shorter than the buffer does not mean the
// end. Only 0 for a non-empty buffer does.
Result<std::size_t> GzipReader::read(std::span<std::byte> out) {
  State& s = *state_;
  if (s.done || out.empty()) return 0;
  if (!s.header_read) {
    KELBRIN_CHECK(s.read_header());
    s.header_read = true;
  }
  out = out.first(std::min(out.size(), zlib_chunk_bytes));
  for (;;) {
    if (s.pos == s.end) {
      KELBRIN_TRY(bool more, s.refill());
      if (!more) return fail(codec_error("incomplete deflate stream"));
    }
    s.stream.next_in = reinterpret_cast<Bytef*>(s.in.data() + s.pos);
    s.stream.avail_in = static_cast<uInt>(s.end - s.pos);
    s.stream.next_out = reinterpret_cast<Bytef*>(out.data());
    s.stream.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&s.stream, Z_NO_FLUSH);
    // Takes back the input that inflate left unused. At the end of the stream this is where the
    // trailer starts.
    s.pos = s.end - s.stream.avail_in;
    std::size_t produced = out.size() - s.stream.avail_out;
    // Z_BUF_ERROR is not in this list: it only means that inflate could make no progress yet, and
    // the loop then supplies more input.
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      return fail(codec_error("corrupt deflate stream"));
    }
    if (produced > 0) {
      s.crc = crc32(s.crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(produced));
      s.length += static_cast<std::uint32_t>(produced);
    }
    if (rc == Z_STREAM_END) {
      // The trailer is checked before the last bytes are handed out, so a wrong checksum or length
      // turns this read into an error and the final block is not returned as good data.
      KELBRIN_CHECK(s.check_trailer());
      s.done = true;
      return produced;
    }
    // With nothing produced, the input so far was only enough for internal state. Returning 0
    // would look like the end, so the loop goes on.
    if (produced > 0) return produced;
  }
}

}  // namespace kelbrin::store
