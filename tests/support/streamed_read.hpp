#pragma once
// A remote file read to its end through the streamed reader, as a caller that hashes what it
// receives would: the bytes are compared by count and SHA-256, not kept.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>

#include "core/ssh/sftp/codec.hpp"
#include "core/ssh/sftp/session.hpp"
#include "utils/error.hpp"

namespace norvik_test {

using Sha256 = std::array<unsigned char, 32>;

inline Sha256 sha256_of(const core::ssh::sftp::Bytes& data) {
  Sha256 digest{};
  EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

struct StreamedRead {
  std::size_t total = 0;
  Sha256 sha256{};
};

// Reads `reader` until it gives 0 bytes, `chunk` bytes at a time; what came, or the first failed
// read's error.
inline utils::Result<StreamedRead> read_to_end(core::ssh::sftp::SftpFileReader& reader, std::size_t chunk) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  core::ssh::sftp::Bytes buffer(chunk);
  StreamedRead read;
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
    read.total += *n;
  }
  EVP_DigestFinal_ex(ctx.get(), read.sha256.data(), nullptr);
  return read;
}

}  // namespace norvik_test
