// Every routine called from many threads at once, each thread with hosts of
// its own: each thread must get exactly the answers that one thread alone
// gets, and the user count must lose no change. Run it under
// ThreadSanitizer (TARNEL_TSAN) to have every data race reported.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/module.h"
#include "support/private_shm.h"
#include "tarnel/tarnel.h"
#include "tarnel/vbhost.hpp"

namespace tarnel {
namespace {

// One call of one routine with its arguments.
struct Call {
  int ordinal;
  std::string text;
  std::string other;
  int16_t first;
  int16_t second;
  int16_t lower;
  std::vector<std::string> elements;
};

// Pieces that the routines treat specially, so that random joins of them
// reach most rules: comments, literals, separators, suffixes, paths, tabs,
// high letters and zero bytes.
const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = {
      "a", "x1", " ", "  ", "rem ", "REM", "'", "\"", ":", "\t", "\\", ".5", "ab!", "&H1F", "&", "C:", "c",
      "@", ",", ";", "\xE9", "\xC9t", std::string(1, '\0'), "_", "Text1.Text", "foo", "FOO", "=", "(", ")", "$"};
  return pieces;
}

std::string RandomText(std::mt19937& random) {
  const auto& pieces = Pieces();
  std::string text;
  const int count = std::uniform_int_distribution<int>(0, 12)(random);
  for (int i = 0; i < count; ++i) text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
  return text;
}

std::vector<Call> MakeCalls(size_t count, bool move_the_count) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> small(-3, 40);
  std::vector<Call> calls;
  for (size_t i = 0; i < count; ++i) {
    Call call{};
    call.ordinal = static_cast<int>(i % 17) + 1;  // every routine in turn
    call.text = RandomText(random);
    call.other = RandomText(random).substr(0, 3);
    call.first = static_cast<int16_t>(small(random));
    call.second = static_cast<int16_t>(small(random));
    call.lower = static_cast<int16_t>(std::uniform_int_distribution<int>(-2, 2)(random));
    const int elements = std::uniform_int_distribution<int>(1, 6)(random);
    for (int e = 0; e < elements; ++e) call.elements.push_back(e % 2 == 0 ? call.other : RandomText(random));
    if (call.ordinal == 15 && !move_the_count) call.first = 0;
    calls.push_back(std::move(call));
  }
  return calls;
}

std::string Text(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "null"; }

// Makes one call with a host of its own and writes down its answers.
// SETUSERCOUNT's result depends on every other thread, so only the fact
// that its change is left alone is written down; its change is added to
// `count_moved`. DISKROOM's figure moves as files are written elsewhere, so
// only whether it is in range is.
std::string Perform(const Call& call, uint32_t& count_moved) {
  vbhost::Host host;
  vbhost::ThreadBinding bound(host);
  const auto result = [&](HostString s) -> std::optional<std::string> {
    if (s == nullptr) return std::nullopt;
    if (!host.IsTemporary(s)) return "(not a temporary)";
    return host.Take(s);
  };
  HostString text = host.NewString(call.text);
  HostString other = host.NewString(call.other);
  int16_t first = call.first;
  std::string answer;
  switch (call.ordinal) {
    case 1:
      answer = std::to_string(WEP(call.first));
      break;
    case 2: {
      const auto upper = static_cast<int16_t>(call.lower + static_cast<int>(call.elements.size()) - 1);
      HostArray list = host.NewArray(call.lower, upper);
      for (size_t e = 0; e < call.elements.size(); ++e) {
        host.SetString(host.Element(list, static_cast<int16_t>(call.lower + static_cast<int>(e))), call.elements[e]);
      }
      int16_t start = static_cast<int16_t>(call.lower + call.first % 4);
      int16_t count = call.second;
      FINDEXACT(list, &start, &count, other);
      answer = std::to_string(start) + "," + std::to_string(count) + "," + (host.TakeError() ? "error" : "");
      break;
    }
    case 3:
      answer = std::to_string(INSTRB(text, other));
      break;
    case 4: {
      const int16_t counted = NSTATEMENTS(text);
      HostArray statements = host.NewArray(0, static_cast<int16_t>(counted + 1));
      const int16_t stored = GETSTATEMENTS(text, statements);
      answer = std::to_string(stored);
      for (int16_t i = 0; i <= counted + 1; ++i) answer += "|" + std::string(host.Text(host.Element(statements, i)));
      break;
    }
    case 5:
      answer = std::to_string(NSTATEMENTS(text));
      break;
    case 6:
      answer = std::to_string(HASTOKEN(text, other));
      break;
    case 7:
      answer = std::to_string(RCASE(call.first)) + "," + std::to_string(RCASE(static_cast<int16_t>(call.first * 7)));
      break;
    case 8:
      for (int calls = 0; calls < 64; ++calls) {
        answer += Text(result(NEXTID(&first, text))) + "@" + std::to_string(first) + " ";
        if (first == 0) break;
      }
      break;
    case 9:
      answer = Text(result(NO_SLASH(text)));
      break;
    case 10:
      answer = Text(result(ADD_SLASH(text)));
      break;
    case 11: {
      HostString expanded = EXPANDTABS(text, &first);
      answer = expanded == text ? "same" : Text(result(expanded));
      answer += "," + std::to_string(first);
      break;
    }
    case 12:
      answer = Text(result(NOCOMMENT(text)));
      break;
    case 13:
      answer = std::to_string(INQUOTES(&first, text)) + "," + std::to_string(first);
      break;
    case 14:
      answer = std::to_string(INCOUNT(text, other));
      break;
    case 15:
      SETUSERCOUNT(&first);
      count_moved += static_cast<uint16_t>(call.first);
      answer = std::to_string(first);
      break;
    case 16: {
      const int32_t room = DISKROOM(text);
      const char drive = call.text.empty() ? '\0' : call.text.front();
      const bool names_a_drive = drive == '@' || drive == 'C' || drive == 'c';
      answer = room >= 0 && (names_a_drive || room == 0) ? "in range" : "out of range: " + std::to_string(room);
      break;
    }
    case 17:
      for (int calls = 0; calls < 64; ++calls) {
        answer += Text(result(PARSESTRING(&first, text, other))) + "@" + std::to_string(first) + " ";
        if (first == 0) break;
      }
      break;
  }
  if (host.LiveTemporaries() != 0) answer += " (temporaries left)";
  if (host.Text(text) != call.text || host.Text(other) != call.other) answer += " (an argument changed)";
  return answer;
}

TEST(Concurrency, EveryRoutineFromManyThreadsAnswersAsOneThreadAlone) {
  constexpr int kThreads = 16;
  constexpr size_t kCalls = 17 * 300;

  // The user's real count is shared by every process of the user, other
  // tests included: move it only in a private /dev/shm, with the count
  // loaded again there; elsewhere only read it.
  const bool own_count = testing::EnterPrivateSharedMemory();
  if (own_count) {
    frame::Unload();
    ASSERT_EQ(frame::Load(), 1);
    ASSERT_EQ(tarnel_user_count_scope(), TARNEL_USER_COUNT_USER);
  } else {
    std::printf("no private /dev/shm: SETUSERCOUNT is only read\n");
  }
  const std::vector<Call> calls = MakeCalls(kCalls, own_count);

  int16_t zero = 0;
  const auto count_before = static_cast<uint16_t>(SETUSERCOUNT(&zero));
  uint32_t moved_alone = 0;
  std::vector<std::string> alone;
  for (const Call& call : calls) alone.push_back(Perform(call, moved_alone));

  // Each thread starts at its own place in the list and goes round it
  // twice, so that different routines overlap at every moment.
  std::vector<std::vector<std::string>> answers(kThreads);
  std::vector<uint32_t> moved(kThreads, 0);
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      const size_t offset = static_cast<size_t>(t) * kCalls / kThreads;
      for (size_t i = 0; i < 2 * kCalls; ++i) {
        answers[t].push_back(Perform(calls[(offset + i) % kCalls], moved[t]));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    const size_t offset = static_cast<size_t>(t) * kCalls / kThreads;
    for (size_t i = 0; i < answers[t].size(); ++i) {
      const size_t c = (offset + i) % kCalls;
      ASSERT_EQ(answers[t][i], alone[c]) << "thread " << t << ", routine " << calls[c].ordinal << " on |"
                                         << calls[c].text << "|, |" << calls[c].other << "|";
    }
  }

  uint32_t total = moved_alone;
  for (const uint32_t m : moved) total += m;
  const auto count_after = static_cast<uint16_t>(SETUSERCOUNT(&zero));
  if (own_count) {
    EXPECT_NE(total % 65536, 0u) << "the calls should move the count";
    EXPECT_EQ(count_after, static_cast<uint16_t>(count_before + total)) << "a change was lost";
  } else {
    EXPECT_EQ(total, 0u);
  }
}

}  // namespace
}  // namespace tarnel
