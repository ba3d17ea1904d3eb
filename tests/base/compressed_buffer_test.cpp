/*
 * Packs and unpacks buffers in two formats, LZMA as method 0 and gzip as method 1. Unpacking is
 * given no method, so the format has to be recognised from the packed bytes. The tests pin the
 * headers, send small and random inputs through both formats, and then check that damaged or
 * oversized data is refused without touching the caller's output.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/compressed_buffer.h"
#include "support/test_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

class CompressedBufferTest : public VqTest {};

// EXPECT rather than ASSERT: gtest's fatal checks return without a value, which a function
// returning bytes cannot do.
bytes Compress(const bytes& input, uint32_t method) {
  bytes out;
  EXPECT_TRUE(CompressBuffer(out, input.data(), uint32_t(input.size()), method)) << "method " << method;
  return out;
}

// Random bytes hardly compress, and the fixed seed gives the same ones on each run.
bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

TEST_F(CompressedBufferTest, ThousandZeroBytesGiveTheKnownHeadersAndComeBack) {
  const bytes zeros(1000, 0);
  const bytes lzma = Compress(zeros, 0);
  // The unpacked size starts at byte 5, lowest byte first: E8 03 is 0x03E8 = 1000.
  const bytes lzma_header = {0x5D, 0x00, 0x00, 0x00, 0x01, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_GT(lzma.size(), lzma_header.size());
  EXPECT_EQ(bytes(lzma.begin(), lzma.begin() + 13), lzma_header);

  const bytes gzip = Compress(zeros, 1);
  ASSERT_GE(gzip.size(), 3u);
  EXPECT_EQ(bytes(gzip.begin(), gzip.begin() + 3), (bytes{0x1F, 0x8B, 0x08}));

  for (const bytes* packed : {&lzma, &gzip}) {
    bytes out;
    ASSERT_TRUE(UncompressBuffer(out, packed->data(), uint32_t(packed->size())));
    EXPECT_EQ(out, zeros);
  }
}

TEST_F(CompressedBufferTest, UnknownMethodFailsWithoutALogLine) {
  bytes out;
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(CompressBuffer(out, data, 4, 2));
  EXPECT_EQ(CapturedLog(), "");
}

// Tiny and incompressible inputs need more room than the input's own size.
TEST_F(CompressedBufferTest, EveryMethodRoundTripsSmallAndIncompressibleInputs) {
  const bytes inputs[] = {{}, {0x42}, Noise(6, 1), Noise(7, 2), Noise(300, 3), Noise(200000, 4),
                          bytes(70000, 0xFF)};
  for (uint32_t method : {0u, 1u}) {
    for (const bytes& input : inputs) {
      const bytes packed = Compress(input, method);
      // Bytes already in the output show that gzip adds after them. LZMA starts from an empty
      // output, so its rows check the content alone.
      bytes out = {9, 9};
      if (method == 0) out.clear();
      ASSERT_TRUE(UncompressBuffer(out, packed.data(), uint32_t(packed.size())))
          << "method " << method << ", " << input.size() << " bytes";
      bytes expected = method == 1 ? bytes{9, 9} : bytes{};  // gzip appends, LZMA replaces
      expected.insert(expected.end(), input.begin(), input.end());
      EXPECT_EQ(out, expected) << "method " << method << ", " << input.size() << " bytes";
    }
  }
  EXPECT_EQ(CapturedLog(), "");
}

TEST_F(CompressedBufferTest, DamagedTruncatedAndOversizedBuffersAreRefused) {
  const bytes lzma = Compress(Noise(4000, 7), 0);
  const bytes gzip = Compress(Noise(4000, 8), 1);
  // Takes the buffer by value, so the original stays whole for the other rows.
  auto with = [](bytes b, size_t at, uint8_t v) { b[at] = v; return b; };
  auto cut = [](const bytes& b, size_t n) { return bytes(b.begin(), b.begin() + n); };
  bytes huge_size = lzma;
  // The size field fills bytes 5 to 12, so a 1 in its highest byte is worth 2^(7 x 8).
  huge_size[12] = 0x01;  // declares 2^56 bytes

  // A gzip stream ends in a four-byte checksum and a four-byte length: cutting 4 bytes loses the
  // length, and the byte 6 from the end lies in the checksum. The last LZMA row turns the declared
  // 4000 into 4001, one byte more than was packed.
  const struct {
    const char* name;
    bytes input;
  } cases[] = {
      {"empty", {}},
      {"one gzip magic byte", {0x1F}},
      {"gzip magic only", {0x1F, 0x8B}},
      {"gzip cut in half", cut(gzip, gzip.size() / 2)},
      {"gzip without its trailer", cut(gzip, gzip.size() - 4)},
      {"gzip with a bad checksum", with(gzip, gzip.size() - 6, gzip[gzip.size() - 6] ^ 0x55)},
      {"lzma header only", cut(lzma, 13)},
      {"lzma cut in half", cut(lzma, lzma.size() / 2)},
      {"lzma with bad properties", with(lzma, 0, 0xE1)},
      {"lzma declaring a size past the limit", huge_size},
      {"lzma declaring more than it holds", with(lzma, 5, uint8_t(lzma[5] + 1))},
  };
  for (const auto& c : cases) {
    // The 7 must survive even where part of the data could be decoded before the damage shows.
    bytes out = {7};
    EXPECT_FALSE(UncompressBuffer(out, c.input.data(), uint32_t(c.input.size()))) << c.name;
    EXPECT_EQ(out, bytes{7}) << c.name;
  }
}

// A few hundred kilobytes of gzip may unpack to any size; the output stops at the limit.
TEST_F(CompressedBufferTest, GzipBombStopsAtTheSizeLimit) {
  z_stream z = {};
  // Window bits 31 are 15 for the largest window plus 16, which makes zlib write a gzip header and
  // trailer.
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const bytes zeros(1 << 20, 0);
  bytes packed(1 << 20);
  size_t produced = 0;
  // The last block starts at or below the limit and ends above it, so the stream unpacks to more
  // than is allowed. The flush test below picks out that same block, since Z_FINISH may come only
  // with the final input.
  for (uint64_t fed = 0; fed <= UNCOMPRESSED_SIZE_LIMIT; fed += zeros.size()) {
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(zeros.size());
    const int flush = fed + zeros.size() > UNCOMPRESSED_SIZE_LIMIT ? Z_FINISH : Z_NO_FLUSH;
    do {
      // Growing may move the vector, so next_out is worked out anew from produced on each pass.
      if (packed.size() - produced < 4096) packed.resize(packed.size() * 2);
      z.next_out = packed.data() + produced;
      z.avail_out = uInt(packed.size() - produced);
      deflate(&z, flush);
      produced = packed.size() - z.avail_out;
    } while (z.avail_in || (flush == Z_FINISH && z.avail_out == 0));
  }
  deflateEnd(&z);
  bytes out;
  EXPECT_FALSE(UncompressBuffer(out, packed.data(), uint32_t(produced)));
  EXPECT_TRUE(out.empty());
}

}  // namespace
