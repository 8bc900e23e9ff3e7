// SHA-1 throughput on piece-sized (16 KiB) and large (4 MiB) buffers: our portable engine,
// our SHA-instruction engine and, when available, OpenSSL's in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "foundation/sha1.h"

#ifdef KESTRUNE_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// Fills the buffer with a xorshift sequence from a fixed seed, keeping each byte as the low 8 bits
// of the state. The data is the same on every run and for every engine, with no library generator
// involved.
std::vector<uint8_t> make_data(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return v;
}

// Sets the requested engine for the timed loop and puts the previous one back afterwards, so later
// benchmarks run with the engine that was in force before. When the CPU lacks SHA instructions the
// run is reported as skipped and nothing is timed.
void run_ours(benchmark::State& state, ke::Sha1Engine engine) {
  const ke::Sha1Engine saved = ke::sha1_engine();
  if (!ke::sha1_set_engine(engine)) {
    state.SkipWithError("CPU has no SHA instructions");
    return;
  }
  const auto data = make_data(size_t(state.range(0)));
  uint8_t digest[ke::kSha1Size];
  for (auto _ : state) {
    ke::sha1_digest(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  // Bytes times iterations lets the library report throughput. A 16 KiB run of 1000 iterations
  // counts 16384000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  (void)ke::sha1_set_engine(saved);
}

void BM_Sha1Portable(benchmark::State& state) { run_ours(state, ke::Sha1Engine::kPortable); }
void BM_Sha1ShaNi(benchmark::State& state) { run_ours(state, ke::Sha1Engine::kShaNi); }
BENCHMARK(BM_Sha1Portable)->Arg(16 << 10)->Arg(4 << 20);
BENCHMARK(BM_Sha1ShaNi)->Arg(16 << 10)->Arg(4 << 20);

#ifdef KESTRUNE_HAVE_OPENSSL
// The context is made once outside the timed loop and reinitialised each iteration, so every pass
// computes a whole one-shot digest as sha1_digest does.
void BM_Sha1OpenSsl(benchmark::State& state) {
  const auto data = make_data(size_t(state.range(0)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_sha1();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha1OpenSsl)->Arg(16 << 10)->Arg(4 << 20);
#endif

}  // namespace

BENCHMARK_MAIN();
