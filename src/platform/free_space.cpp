#include "platform/free_space.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace tarnel::platform {
namespace {

// How many figures below an inexact one are tried for an exact product.
constexpr uint64_t kWindow = 8192;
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

// Bytes per sector and sectors per cluster for a cluster of `size` bytes:
// a power of two up to 32,768 when one fits, else the smallest sector size
// that divides it. `size` must be a product that the fields can hold.
Cluster Split(uint64_t size) {
  for (uint64_t sector = 32768; sector >= 1; sector /= 2) {
    if (size % sector == 0 && size / sector <= kMaxSectorsPerCluster) return {sector, size / sector};
  }
  for (uint64_t sector = CeilDiv(size, kMaxSectorsPerCluster); sector <= kMaxBytesPerSector; ++sector) {
    if (size % sector == 0) return {sector, size / sector};
  }
  return kLargestCluster;  // not reached for a size the fields can hold
}

// Whether some divisor of `size` among `divisors` (ascending, each at most
// 65,535) leaves at most kMaxSectorsPerCluster sectors.
bool Splits(uint64_t size, const std::vector<uint32_t>& divisors) {
  const uint64_t smallest = CeilDiv(size, kMaxSectorsPerCluster);
  for (auto it = std::lower_bound(divisors.begin(), divisors.end(), smallest); it != divisors.end(); ++it) {
    if (size % *it == 0) return true;
  }
  return false;
}

// The primes up to 65,535, the only ones a product of the fields can have.
const std::vector<uint32_t>& SmallPrimes() {
  static const std::vector<uint32_t> primes = [] {
    std::vector<bool> composite(65536, false);
    std::vector<uint32_t> found;
    for (uint32_t n = 2; n < 65536; ++n) {
      if (composite[n]) continue;
      found.push_back(n);
      for (uint32_t m = n * n; m < 65536; m += n) composite[m] = true;
    }
    return found;
  }();
  return primes;
}

// The divisors of `figure` up to `limit` (at most 65,535), ascending. They
// are made from the prime factors of `figure` up to `limit`, found by trial
// division with the primes only and stopped once what is left is 1 or a
// prime: far fewer divisions than trying every number up to `limit`.
std::vector<uint32_t> DivisorsUpTo(uint64_t figure, uint64_t limit) {
  std::vector<uint32_t> divisors{1};
  const auto add_factor = [&](uint64_t prime, int exponent) {
    const size_t before = divisors.size();
    uint64_t power = 1;
    for (int e = 1; e <= exponent; ++e) {
      power *= prime;
      if (power > limit) break;
      for (size_t i = 0; i < before; ++i) {
        if (divisors[i] * power <= limit) divisors.push_back(static_cast<uint32_t>(divisors[i] * power));
      }
    }
  };
  uint64_t rest = figure;
  for (const uint32_t prime : SmallPrimes()) {
    if (prime > limit || rest == 1) break;
    if (uint64_t{prime} * prime > rest) {
      // What is left has no factor this small, so it is a prime itself.
      if (rest <= limit) add_factor(rest, 1);
      break;
    }
    int exponent = 0;
    while (rest % prime == 0) {
      rest /= prime;
      ++exponent;
    }
    if (exponent > 0) add_factor(prime, exponent);
  }
  std::sort(divisors.begin(), divisors.end());
  return divisors;
}

// The cluster size that counts `figure` exactly, if any; of those the one
// that leaves least of `other` uncounted, then the smallest. Every such size
// is figure / clusters with clusters and the sector size both divisors of
// `figure` up to 65,535, so those divisors are all that is searched.
std::optional<uint64_t> ExactClusterSize(uint64_t figure, uint64_t other) {
  const std::vector<uint32_t> divisors = DivisorsUpTo(figure, std::min<uint64_t>(65535, figure));
  // No count of clusters is large enough to keep the cluster size in range.
  if (divisors.back() < CeilDiv(figure, kMaxClusterBytes)) return std::nullopt;
  std::optional<uint64_t> best;
  uint64_t best_uncounted = 0;
  // Most clusters first, so cluster sizes come in ascending order.
  for (auto it = divisors.rbegin(); it != divisors.rend(); ++it) {
    const uint64_t size = figure / *it;
    if (size > kMaxClusterBytes) break;
    const uint64_t uncounted = Uncounted(other, size);
    if (best && uncounted >= best_uncounted) continue;
    if (!Splits(size, divisors)) continue;
    best = size;
    best_uncounted = uncounted;
    if (uncounted == 0) break;
  }
  return best;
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

// The cluster size for the largest figure below `figure`, and at most
// kWindow below it, that some cluster size counts exactly. A sieve over the
// window strikes out every prime up to 65,535; only figures with nothing
// left over can be products of the fields, and only those are tried.
std::optional<uint64_t> ClusterSizeBelow(uint64_t figure, uint64_t other) {
  const uint64_t low = figure > kWindow ? figure - kWindow : 1;
  std::vector<uint64_t> rest(figure - low);  // rest[i] stands for low + i
  for (size_t i = 0; i < rest.size(); ++i) rest[i] = low + i;
  for (const uint32_t prime : SmallPrimes()) {
    for (uint64_t power = prime; power < figure; power *= prime) {
      for (uint64_t n = CeilDiv(low, power) * power; n < figure; n += power) rest[n - low] /= prime;
      if (power > figure / prime) break;
    }
  }
  for (size_t i = rest.size(); i-- > 0;) {
    if (rest[i] != 1) continue;
    if (const std::optional<uint64_t> size = ExactClusterSize(low + i, other)) return size;
  }
  return std::nullopt;
}

// The cluster to count `figure` in, with `other` the figure that shares it.
Cluster ChooseCluster(uint64_t figure, uint64_t other) {
  if (figure == 0) return {1, 1};
  if (figure > kMaxAnswerBytes) return kLargestCluster;
  if (const std::optional<uint64_t> exact = ExactClusterSize(figure, other)) return Split(*exact);
  if (const std::optional<uint64_t> below = ClusterSizeBelow(figure, other)) return Split(*below);
  return NearestCluster(figure, other);
}

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<uint64_t>::max();
  return product;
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

const char* DriveDirectory(uint8_t drive) {
  switch (drive) {
    case 0:
      return ".";
    case 3:
      return "/";
    default:
      return nullptr;
  }
}

std::optional<FileSystemFigures> FileSystemOf(const char* directory) {
  struct statvfs fs {};
  if (directory == nullptr || statvfs(directory, &fs) != 0) return std::nullopt;
  const uint64_t fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  return FileSystemFigures{fragment, fs.f_bavail, fs.f_blocks};
}

FreeSpaceAnswer QueryFreeSpace(uint8_t drive) {
  const std::optional<FileSystemFigures> figures = FileSystemOf(DriveDirectory(drive));
  if (!figures) return kNoDriveAnswer;
  return AnswerFromFigures(*figures);
}

}  // namespace tarnel::platform
