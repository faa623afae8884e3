#include "platform/free_space.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <vector>

namespace tarnel::platform {
namespace {

// How many figures below an inexact one are tried for an exact product.
constexpr uint64_t kWindow = 8192;
// How many primes the figures below an inexact one are tried with, in all,
// before the rest of the window is sieved instead: near the largest answer
// few figures of a window fit, and trying each with every prime costs far
// more than one sieve.
constexpr uint64_t kTrialBudget = 40000;
// How many sector sizes the last-resort search tries for each cluster count.
constexpr uint64_t kSectorSizesPerCount = 4;

struct Cluster {
  uint64_t bytes_per_sector;
  uint64_t sectors_per_cluster;
  uint64_t bytes() const { return bytes_per_sector * sectors_per_cluster; }
};

constexpr Cluster kLargestCluster{kMaxBytesPerSector, kMaxSectorsPerCluster};

// The bytes of `figure` left over when it is counted in clusters of `size`
// bytes, at most kMaxClusters of them.
uint64_t Uncounted(uint64_t figure, uint64_t size) {
  return figure - std::min(kMaxClusters, figure / size) * size;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// The split of a cluster of `size` bytes with the largest power of two up
// to 32,768 as bytes per sector that leaves at most kMaxSectorsPerCluster
// sectors, if there is one.
std::optional<Cluster> PowerOfTwoSplit(uint64_t size) {
  for (uint64_t sector = 32768; sector >= 1; sector /= 2) {
    if (size % sector == 0 && size / sector <= kMaxSectorsPerCluster) return Cluster{sector, size / sector};
  }
  return std::nullopt;
}

// Bytes per sector and sectors per cluster for a cluster of `size` bytes:
// a power of two up to 32,768 when one fits, else the smallest sector size
// that divides it. `size` must be a product that the fields can hold.
Cluster Split(uint64_t size) {
  if (const std::optional<Cluster> split = PowerOfTwoSplit(size)) return *split;
  for (uint64_t sector = CeilDiv(size, kMaxSectorsPerCluster); sector <= kMaxBytesPerSector; ++sector) {
    if (size % sector == 0) return {sector, size / sector};
  }
  return kLargestCluster;  // not reached for a size the fields can hold
}

// The smallest sector size among `divisors` (ascending, each at most
// 65,535) that divides `size` and leaves at most kMaxSectorsPerCluster
// sectors, or 0 when none does.
uint64_t SmallestSector(uint64_t size, const std::vector<uint32_t>& divisors) {
  const uint64_t smallest = CeilDiv(size, kMaxSectorsPerCluster);
  for (auto it = std::lower_bound(divisors.begin(), divisors.end(), smallest); it != divisors.end(); ++it) {
    if (size % *it == 0) return *it;
  }
  return 0;
}

// An odd prime up to 65,535 with what a division by it needs. A figure is a
// multiple of the prime exactly when the figure times the prime's inverse
// modulo 2^64 is at most (2^64 - 1) / prime, and that product is then the
// quotient: one multiplication where a division would cost ten times more.
struct OddPrime {
  uint64_t prime;
  uint64_t square;
  uint64_t inverse;        // prime x inverse = 1 modulo 2^64
  uint64_t most_quotient;  // (2^64 - 1) / prime
};

// The odd primes up to 65,535, the only ones a product of the fields can
// have besides 2.
const std::vector<OddPrime>& OddPrimes() {
  static const std::vector<OddPrime> primes = [] {
    std::vector<bool> composite(65536, false);
    std::vector<OddPrime> found;
    for (uint64_t n = 3; n < 65536; n += 2) {
      if (composite[n]) continue;
      // Newton's iteration doubles the correct low bits of an inverse; an
      // odd number is its own inverse modulo 8.
      uint64_t inverse = n;
      for (int i = 0; i < 5; ++i) inverse *= 2 - n * inverse;
      found.push_back({n, n * n, inverse, std::numeric_limits<uint64_t>::max() / n});
      for (uint64_t m = n * n; m < 65536; m += 2 * n) composite[m] = true;
    }
    return found;
  }();
  return primes;
}

// The prime factors of a figure, ascending, each with its exponent.
struct Factors {
  struct Power {
    uint64_t prime;
    int exponent;
  };
  std::array<Power, 16> powers;  // 16 distinct primes multiply past 2^64
  size_t count = 0;
  void Add(uint64_t prime, int exponent) { powers[count++] = {prime, exponent}; }
};

// The prime factors of `figure` (at least 1) when none exceeds 65,535, by
// trial division with the primes only; nullopt as soon as what is left is
// known to hold a larger one. Once the square of the next prime exceeds
// what is left, that is 1 or a prime itself. `trials` counts the primes
// tried.
std::optional<Factors> SmallFactors(uint64_t figure, uint64_t& trials) {
  Factors factors;
  const int twos = std::countr_zero(figure);
  if (twos > 0) factors.Add(2, twos);
  uint64_t rest = figure >> twos;
  for (const OddPrime& p : OddPrimes()) {
    ++trials;
    if (p.square > rest) break;
    if (rest * p.inverse > p.most_quotient) continue;
    int exponent = 0;
    do {
      rest *= p.inverse;
      ++exponent;
    } while (rest * p.inverse <= p.most_quotient);
    factors.Add(p.prime, exponent);
  }
  if (rest > 65535) return std::nullopt;
  if (rest > 1) factors.Add(rest, 1);
  return factors;
}

// The divisors up to `limit` (at most 65,535) of the figure that `factors`
// make up, ascending.
std::vector<uint32_t> DivisorsUpTo(const Factors& factors, uint64_t limit) {
  std::vector<uint32_t> divisors{1};
  for (size_t f = 0; f < factors.count; ++f) {
    const auto [prime, exponent] = factors.powers[f];
    const size_t before = divisors.size();
    uint64_t power = 1;
    for (int e = 1; e <= exponent; ++e) {
      power *= prime;
      if (power > limit) break;
      for (size_t i = 0; i < before; ++i) {
        if (divisors[i] * power <= limit) divisors.push_back(static_cast<uint32_t>(divisors[i] * power));
      }
    }
  }
  std::sort(divisors.begin(), divisors.end());
  return divisors;
}

// The cluster that counts `figure` exactly, if any; of those the one that
// leaves least of `other` uncounted, then the smallest, split as Split()
// does. Every such cluster size is figure / clusters with clusters and the
// sector size both divisors of `figure` up to 65,535, so those divisors are
// all that is searched. Only a figure without a prime factor above 65,535
// has such a cluster, and `factors` are its prime factors.
std::optional<Cluster> ExactCluster(uint64_t figure, const Factors& factors, uint64_t other) {
  const std::vector<uint32_t> divisors = DivisorsUpTo(factors, std::min<uint64_t>(65535, figure));
  // No count of clusters is large enough to keep the cluster size in range.
  if (divisors.back() < CeilDiv(figure, kMaxClusterBytes)) return std::nullopt;
  // Clusters up to this size are too small to count all of `other`, and
  // leave other - 65,535 x size of it: no division needed.
  const uint64_t largest_filled = other / kMaxClusters;
  uint64_t best = 0;
  uint64_t best_uncounted = 0;
  // Most clusters first, so cluster sizes come in ascending order.
  for (auto it = divisors.rbegin(); it != divisors.rend(); ++it) {
    const uint64_t size = figure / *it;
    if (size > kMaxClusterBytes) break;
    const uint64_t uncounted = size <= largest_filled ? other - kMaxClusters * size : other % size;
    if (best != 0 && uncounted >= best_uncounted) continue;
    if (SmallestSector(size, divisors) == 0) continue;
    best = size;
    best_uncounted = uncounted;
    if (uncounted == 0) break;
  }
  if (best == 0) return std::nullopt;
  if (const std::optional<Cluster> split = PowerOfTwoSplit(best)) return split;
  // Every sector size of the cluster divides `figure` too.
  const uint64_t sector = SmallestSector(best, divisors);
  return Cluster{sector, best / sector};
}

std::optional<Cluster> ExactCluster(uint64_t figure, uint64_t other, uint64_t& trials) {
  const std::optional<Factors> factors = SmallFactors(figure, trials);
  if (!factors) return std::nullopt;
  return ExactCluster(figure, *factors, other);
}

// The cluster that counts the most of `figure` when no figure near it is
// counted exactly; ties go to the one leaving least of `other`, then the
// smallest. For every count of clusters the smallest sector sizes with
// sectors per cluster in range are tried: with 65,535 clusters the
// shortfall is below figure / 65,535 + 65,536.
Cluster NearestCluster(uint64_t figure, uint64_t other) {
  Cluster best{1, 1};
  uint64_t best_short = std::numeric_limits<uint64_t>::max();
  uint64_t best_other = 0;
  // Sectors per cluster, figure / (clusters x sector bytes), stay at most
  // 65,534 once clusters x sector bytes exceeds figure / 65,535.
  const uint64_t least_product = figure / (kMaxSectorsPerCluster + 1) + 1;
  for (uint64_t clusters = 1; clusters <= kMaxClusters && clusters <= figure; ++clusters) {
    const uint64_t first_sector = CeilDiv(least_product, clusters);
    for (uint64_t sector = first_sector; sector < first_sector + kSectorSizesPerCount; ++sector) {
      if (sector > kMaxBytesPerSector || clusters * sector > figure) break;
      const Cluster candidate{sector, figure / (clusters * sector)};
      const uint64_t size = candidate.bytes();
      const uint64_t shortfall = Uncounted(figure, size);
      const uint64_t other_left = Uncounted(other, size);
      const bool better = shortfall < best_short ||
                          (shortfall == best_short &&
                           (other_left < best_other || (other_left == best_other && size < best.bytes())));
      if (better) {
        best = candidate;
        best_short = shortfall;
        best_other = other_left;
      }
    }
  }
  return Split(best.bytes());
}

// What is left of each figure from `low` up to `high` (excluded) once every
// power of a prime up to 65,535 that divides it is divided out: 1 exactly
// for the figures that have no larger prime factor.
std::vector<uint64_t> SieveRests(uint64_t low, uint64_t high) {
  std::vector<uint64_t> rest(high - low);  // rest[i] stands for low + i
  for (size_t i = 0; i < rest.size(); ++i) rest[i] = low + i;
  for (uint64_t& r : rest) r >>= std::countr_zero(r);
  for (const OddPrime& p : OddPrimes()) {
    for (uint64_t power = p.prime; power < high; power *= p.prime) {
      for (uint64_t n = CeilDiv(low, power) * power; n < high; n += power) rest[n - low] *= p.inverse;
      if (power > (high - 1) / p.prime) break;
    }
  }
  return rest;
}

// The cluster for the largest figure below `figure`, and at most kWindow
// below it, that some cluster counts exactly. The figures are tried one at
// a time downwards: most have a prime factor above 65,535, which the trial
// division soon shows, and one that fits usually lies near. Where none
// does, what is left of the window is sieved once.
std::optional<Cluster> ClusterBelow(uint64_t figure, uint64_t other) {
  const uint64_t low = figure > kWindow ? figure - kWindow : 1;
  uint64_t trials = 0;
  uint64_t candidate = figure - 1;
  for (; candidate >= low && trials < kTrialBudget; --candidate) {
    if (const std::optional<Cluster> cluster = ExactCluster(candidate, other, trials)) return cluster;
  }
  if (candidate < low) return std::nullopt;
  const std::vector<uint64_t> rest = SieveRests(low, candidate + 1);
  for (size_t i = rest.size(); i-- > 0;) {
    if (rest[i] != 1) continue;
    if (const std::optional<Cluster> cluster = ExactCluster(low + i, other, trials)) return cluster;
  }
  return std::nullopt;
}

// The cluster to count `figure` in, with `other` the figure that shares it.
Cluster ChooseCluster(uint64_t figure, uint64_t other) {
  if (figure == 0) return {1, 1};
  if (figure > kMaxAnswerBytes) return kLargestCluster;
  uint64_t trials = 0;
  if (const std::optional<Cluster> exact = ExactCluster(figure, other, trials)) return *exact;
  if (const std::optional<Cluster> below = ClusterBelow(figure, other)) return *below;
  return NearestCluster(figure, other);
}

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<uint64_t>::max();
  return product;
}

// The fewest free bytes the fields tell of `free_bytes`. A figure too large
// for them is told as the largest answer; any other falls short by at most
// free / 65,535 + 65,535: an exact figure below lies within kWindow, and
// NearestCluster() tries 65,535 clusters of sector size s with 65,535 x s
// at most free / 65,535 + 65,535, which leave less than 65,535 x s over.
uint64_t FewestFittedBytes(uint64_t free_bytes) {
  if (free_bytes > kMaxAnswerBytes) return kMaxAnswerBytes;
  const uint64_t most_short = free_bytes / kMaxClusters + kMaxClusters;
  return free_bytes > most_short ? free_bytes - most_short : 0;
}

uint64_t BytesOf(uint16_t clusters, const FreeSpaceAnswer& answer) {
  if (answer.sectors_per_cluster == kNoDrive) return 0;
  return uint64_t{clusters} * answer.bytes_per_sector * answer.sectors_per_cluster;
}

}  // namespace

FreeSpaceAnswer AnswerFromBytes(uint64_t free_bytes, uint64_t total_bytes) {
  // The free figure is the one callers read; the total only breaks ties.
  const Cluster cluster =
      free_bytes != 0 ? ChooseCluster(free_bytes, total_bytes) : ChooseCluster(total_bytes, free_bytes);
  const uint64_t size = cluster.bytes();
  return {static_cast<uint16_t>(cluster.sectors_per_cluster),
          static_cast<uint16_t>(std::min(kMaxClusters, free_bytes / size)),
          static_cast<uint16_t>(cluster.bytes_per_sector),
          static_cast<uint16_t>(std::min(kMaxClusters, total_bytes / size))};
}

FreeSpaceAnswer AnswerFromFigures(const FileSystemFigures& figures) {
  return AnswerFromBytes(SaturatingProduct(figures.available_fragments, figures.fragment_size),
                         SaturatingProduct(figures.total_fragments, figures.fragment_size));
}

uint64_t FreeBytesOf(const FreeSpaceAnswer& answer) { return BytesOf(answer.available_clusters, answer); }

uint64_t TotalBytesOf(const FreeSpaceAnswer& answer) { return BytesOf(answer.total_clusters, answer); }

uint64_t FreeBytesUpTo(uint64_t free_bytes, uint64_t total_bytes, uint64_t limit) {
  if (FewestFittedBytes(free_bytes) >= limit) return limit;
  return std::min(limit, FreeBytesOf(AnswerFromBytes(free_bytes, total_bytes)));
}

FreeSpaceAnswer QueryFreeSpace(uint8_t drive) {
  const std::optional<FileSystemFigures> figures = FileSystemOf(DriveDirectory(drive));
  if (!figures) return kNoDriveAnswer;
  return AnswerFromFigures(*figures);
}

uint64_t QueryFreeBytesUpTo(uint8_t drive, uint64_t limit) {
  const std::optional<FileSystemFigures> figures = FileSystemOf(DriveDirectory(drive));
  if (!figures) return 0;
  return FreeBytesUpTo(SaturatingProduct(figures->available_fragments, figures->fragment_size),
                       SaturatingProduct(figures->total_fragments, figures->fragment_size), limit);
}

}  // namespace tarnel::platform
