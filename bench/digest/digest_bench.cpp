// SHA-1 and MD5 throughput on 1 MiB blocks, as the file-hashing service feeds
// them, against OpenSSL's EVP digests in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "framework/hash.h"

namespace {

// Measures digest speed by running the same pseudo-random 1 MiB buffer through the in-house
// hashers and OpenSSL, reporting bytes per second. ours and openssl both finish a whole digest per
// iteration, so their figures compare directly. The portable entry calls the bare block function,
// with no padding or final step.
constexpr size_t kBlock = 1 << 20;

const std::vector<uint8_t>& block() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kBlock);
    uint32_t seed = 1;
    // The fixed seed gives the same bytes on every run; the multiplication wraps modulo 2^32. The
    // top byte is kept because the low bits of such a generator repeat quickly. From seed 1 the
    // first state is 1015568748, so the first byte is 60.
    for (auto& b : d) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    return d;
  }();
  return data;
}

template <typename H>
void ours(benchmark::State& state) {
  const auto& data = block();
  H h;
  uint8_t digest[H::DIGEST_SIZE];
  for (auto _ : state) {
    h.update(data.data(), static_cast<uint32_t>(data.size()));
    h.final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void openssl(benchmark::State& state, const EVP_MD* md) {
  const auto& data = block();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    // Finalizing ends the digest, so the reused context must be initialized again each round.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}

void BM_Sha1_Ours(benchmark::State& s) { ours<framework::sha1_hasher>(s); }
// The in-house block function, which runs only where libcrypto offers no
// SHA-1, for information.
void BM_Sha1_Portable(benchmark::State& state) {
  const auto& data = block();
  uint32_t st[5] = {};
  for (auto _ : state) {
    // 1048576 / 64 = 16384 blocks per call. The state carries over between iterations; only speed
    // matters here.
    framework::detail::sha1_blocks_portable(st, data.data(), kBlock / 64);
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
void BM_Sha1_OpenSSL(benchmark::State& s) { openssl(s, EVP_sha1()); }
void BM_Md5_Ours(benchmark::State& s) { ours<framework::md5_hasher>(s); }
void BM_Md5_OpenSSL(benchmark::State& s) { openssl(s, EVP_md5()); }

BENCHMARK(BM_Sha1_Ours);
BENCHMARK(BM_Sha1_OpenSSL);
BENCHMARK(BM_Sha1_Portable);
BENCHMARK(BM_Md5_Ours);
BENCHMARK(BM_Md5_OpenSSL);

}  // namespace

BENCHMARK_MAIN();
