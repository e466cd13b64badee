// The digest under the catalogue's fingerprint: SHA-256 as published,
// however the bytes are fed in.
#include <gtest/gtest.h>

#include <string>

#include "tav.h"
#include "tav/api.h"

namespace {

std::string hex(const std::string &data, size_t piece) {
  tavsha s;
  sha_begin(&s);
  for (size_t at = 0; at < data.size(); at += piece)
    sha_feed(&s, data.data() + at, data.size() - at < piece ? data.size() - at : piece);
  unsigned char d[32];
  sha_end(&s, d);
  std::string out;
  char b[3];
  for (unsigned char c : d) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

TEST(Fingerprint, Sha256KnownDigests) {
  struct {
    std::string data;
    const char *digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the block, padding takes two.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &c : cases)
    for (size_t piece : {(size_t)1, (size_t)63, (size_t)64, (size_t)1000, c.data.size() + 1})
      EXPECT_EQ(hex(c.data, piece), c.digest) << c.data.size() << " bytes in pieces of " << piece;
}

}  // namespace
