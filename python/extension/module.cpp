// tarnel._tarnel: the routines of libtarnel for Python, through the
// package's own host (thread_host.h) and the 17 exports alone.
//
// Strings cross as bytes: bytes, bytearray and memoryview (any contiguous
// buffer) in, bytes out, None for the null string. A str is refused unless
// the call names an encoding (codec.h), which then also decodes string
// results, chooses the code page the call's bytes are read in, and makes
// positions those of the str. The 16-bit values the routines take are
// checked here, so no Python int wraps into another value on its way in.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pybind11/pybind11.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffer_calls.h"
#include "thread_host.h"
#include "codec.h"
#include "documents/vba_project.h"
#include "scan.h"
#include "line_calls.h"
#include "tarnel/tarnel.h"

namespace py = pybind11;

namespace tarnel::python {
namespace {

// The largest length 16 bits can state. It is the limit for the per-line calls and for the word of
// grep(); the whole-buffer calls give the largest size_t for their data instead, because they deal
// with overlong lines themselves.
constexpr size_t kLongestString = 65535;

// Null until the module's initialisation creates the class. It keeps the reference that creation
// returned, apart from the one the module attribute takes, so the pointer stays good even if
// Python code deletes the attribute.
PyObject* long_line_warning = nullptr;

// Sets the Python error and throws the C++ exception that carries it, which pybind11 turns back
// into the Python one at the call's border. It needs the interpreter lock, so code that runs
// unlocked has to store its message and raise later. Being noreturn, it may stand as the last
// statement of a function that returns a value.
[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// 70000 as "70,000".
std::string Grouped(uint64_t number) {
  std::string digits = std::to_string(number);
  // Works from the right, so an inserted comma never shifts a place still to come: "1234567" gets
  // one at 4 ("1234,567"), then one at 1 ("1,234,567"), and stops as `at` is 1. A number of three
  // digits or fewer is left as it is.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string TypeName(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

// BytesArgument
//
// The bytes of a Python argument for as long as the object lives: bytes
// directly (a zero byte always follows them), any other buffer through the
// buffer protocol, which keeps a bytearray from being resized meanwhile, a
// str encoded by the call's codec.
class BytesArgument {
 public:
  // `limit`: the most bytes the argument may hold; `none_is_null`: None
  // passes the null string.
  BytesArgument(py::handle object, const char* name, const Codec& codec, size_t limit, bool none_is_null = true) {
    // The object's own storage is used without a copy, so the caller must keep its reference for
    // as long as this argument is in use.
    if (PyBytes_Check(object.ptr())) {
      Take(object, name, limit);
    } else if (object.is_none() && none_is_null) {
      // The null string is marked by its flag and has no bytes, so no length needs checking. It
      // stays distinct from b'', which takes the branch above and is an empty string that is not
      // null.
      argument_.null = true;
      argument_.terminated = true;
    } else if (PyUnicode_Check(object.ptr())) {
      if (!codec.given()) {
        Raise(PyExc_TypeError, std::string(name) + " must be bytes, not str: VB source is bytes in a code page, so " +
                                   "encode it first (" + name + ".encode('cp1252'), say) or pass encoding='cp1252'");
      }
      PyObject* encoded = PyUnicode_AsEncodedString(object.ptr(), codec.name(), codec.errors());
      if (encoded == nullptr) throw py::error_already_set();
      // argument_ will point into this new object, so the reference is kept in a member for the
      // argument's whole life.
      encoded_ = py::reinterpret_steal<py::object>(encoded);
      // Take() reads through the PyBytes macros, which do not check the type themselves, so it is
      // tested before they are used.
      if (!PyBytes_Check(encoded)) Raise(PyExc_TypeError, "the encoding did not give bytes");
      str_ = object.ptr();
      // The limit applies to the encoded bytes, not to the characters: a str of 40,000 characters
      // that take two bytes each makes 80,000 bytes and is refused where 65,535 is the limit.
      Take(encoded_, name, limit);
    } else if (PyObject_CheckBuffer(object.ptr())) {
      // A released memoryview, a closed mmap or a buffer that is not
      // contiguous refuse here, with their own message.
      if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
      held_ = true;
      // `terminated` is not set here, unlike in Take(): the buffer protocol promises nothing about
      // the byte after the end of a buffer.
      argument_.bytes = Bytes(static_cast<const uint8_t*>(view_.buf), static_cast<size_t>(view_.len));
      CheckSize(name, limit);
    } else {
      Raise(PyExc_TypeError, std::string(name) + " must be bytes, bytearray or memoryview" +
                                 (none_is_null ? " (or None for the null string)" : "") + ", not " + TypeName(object));
    }
  }

  // Releasing a buffer needs the interpreter lock. The whole-buffer calls therefore declare their
  // arguments outside the block that runs unlocked, so that the lock is back when this runs.
  ~BytesArgument() {
    if (held_) PyBuffer_Release(&view_);
  }
  // A copy would release the same view twice. Where an argument has to be made later or kept in a
  // vector, it is built in place inside a std::optional.
  BytesArgument(const BytesArgument&) = delete;
  BytesArgument& operator=(const BytesArgument&) = delete;

  const StringArg& get() const { return argument_; }
  Bytes bytes() const { return argument_.bytes; }
  // True only when the caller's own object was bytes: an encoded str has str_ set, and a buffer or
  // None leaves bytes_object_ null. ExpandTabs() relies on this before it hands the caller's
  // object back.
  bool is_bytes_object() const { return bytes_object_ != nullptr && str_ == nullptr; }
  // A borrowed pointer: the caller's bytes, or the object encoded_ owns when a str came in. It is
  // null for a buffer and for None.
  PyObject* bytes_object() const { return bytes_object_; }
  // The str the bytes were encoded from, or nullptr.
  PyObject* str() const { return str_; }

 private:
  void Take(py::handle bytes, const char* name, size_t limit) {
    bytes_object_ = bytes.ptr();
    argument_.bytes = Bytes(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(bytes.ptr())),
                            static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    argument_.terminated = true;
    // The size is checked after the view is set, since CheckSize() reads the length from
    // argument_.
    CheckSize(name, limit);
  }

  void CheckSize(const char* name, size_t limit) const {
    if (argument_.bytes.size() <= limit) return;
    // The text names 65,535 whatever `limit` is. That holds because the other limit in use is the
    // largest size_t, which no length exceeds.
    Raise(PyExc_ValueError, std::string(name) + " holds " + Grouped(argument_.bytes.size()) +
                                " bytes; the routines take strings of at most 65,535 bytes (their lengths are "
                                "16-bit); the whole-buffer calls such as strip_comments() take lines of any length");
  }

  // A view only: it points into the caller's bytes, into encoded_, or into the memory view_
  // describes, and is good no longer than they are.
  StringArg argument_;
  Py_buffer view_{};
  // True once view_ has been filled; the destructor must not release a view that was never taken.
  bool held_ = false;
  py::object encoded_;
  PyObject* str_ = nullptr;
  PyObject* bytes_object_ = nullptr;
};

// A Python int for a 16-bit value the routine reads, checked against
// [lowest, highest].
int64_t IntArgument(py::handle object, const char* name, int64_t lowest, int64_t highest, const char* meaning) {
  // Takes an int or any object with __index__, and refuses a float or a str with Python's own
  // TypeError. The result is a new reference, dropped as soon as the value has been read.
  PyObject* index = PyNumber_Index(object.ptr());
  if (index == nullptr) throw py::error_already_set();
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  // -1 is both an ordinary value and the error mark, so the error indicator decides. An int too
  // large for 64 bits also gives -1, but sets `overflow` and no error.
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow == 0 && value >= lowest && value <= highest) return value;
  // For an int beyond 64 bits `value` says nothing about the sign, so the sign comes from
  // `overflow`, which is negative or positive with the number.
  const bool negative = overflow < 0 || (overflow == 0 && value < 0);
  // Grouped() takes an unsigned number, so the minus sign is written apart: -32768 becomes "-" and
  // "32,768".
  const std::string range = std::string(name) + " must be " + (lowest < 0 ? "-" + Grouped(-lowest) : Grouped(lowest)) +
                            " to " + Grouped(highest);
  // With a lowest value of 0, a negative number is a ValueError; everything else outside the range
  // is an OverflowError. So position -1 gives the first and position 70000 the second, while a
  // change of -40000 gives the second, because negative changes are allowed as such.
  if (negative && lowest == 0) Raise(PyExc_ValueError, range + ", not negative: " + meaning);
  Raise(PyExc_OverflowError, range + " (" + meaning + "), not " + py::str(object).cast<std::string>());
}

// A 16-bit position or width, which the routines read as unsigned; it
// crosses as the 16-bit integer the host holds.
int16_t Unsigned16(py::handle object, const char* name, const char* meaning) {
  // The bits are kept and only the sign reading changes: 40000 crosses as -25536 and 65535 as -1,
  // and a routine that reads them as unsigned sees 40000 and 65535 again.
  return static_cast<int16_t>(static_cast<uint16_t>(IntArgument(object, name, 0, 65535, meaning)));
}

int16_t Signed16(py::handle object, const char* name, const char* meaning) {
  // The range check makes this cast exact, so the value never wraps.
  return static_cast<int16_t>(IntArgument(object, name, -32768, 32767, meaning));
}

py::object Result(const std::optional<Bytes>& bytes, const Codec& codec) {
  // No value means the null string and gives None; an empty string that is not null goes on to the
  // codec and stays an empty result. Callers depend on the two staying apart.
  if (!bytes) return py::none();
  return codec.Decode(*bytes);
}

// A 1-based position the routines give back, from a byte of `text`: a
// position of the str when the text came as one.
size_t PositionOut(StrPositions& positions, size_t byte_position) {
  // 0 means not found and passes through. Otherwise the characters in front of the byte are
  // counted and one is added: in "éa" as UTF-8 the byte found for "a" is 3, two bytes stand before
  // it, they make one character, and the position is 2.
  return byte_position == 0 ? 0 : positions.CharactersBefore(byte_position - 1) + 1;
}

// The character argument of count_char and last_char: its first byte is
// the character, as the routines read it; an int 0 to 255 is that byte.
struct CharacterArgument {
  CharacterArgument(py::handle object, const Codec& codec) {
    if (PyLong_Check(object.ptr())) {
      // Only the first of the two bytes is written, so the second stays zero and ends the string.
      // An int 0 thus becomes a string of one zero byte, which is not the same as an empty one.
      byte[0] = static_cast<uint8_t>(IntArgument(object, "char", 0, 255, "a byte value"));
      argument = StringArg{Bytes(byte, 1), true};
    } else {
      bytes.emplace(object, "char", codec, kLongestString);
      // This copies the view, not the bytes; the `bytes` member has to stay in place behind it.
      // With an int, `argument` points into `byte` of this very object, so the struct must not be
      // moved or copied, which the member that cannot be copied rules out.
      argument = bytes->get();
    }
  }
  uint8_t byte[2] = {0, 0};
  std::optional<BytesArgument> bytes;
  StringArg argument;
};

// An identifiers() token and its 1-based position, counted from the
// character at `line_characters`; the walk's positions move on past it.
py::tuple Token(Bytes text, const Piece& piece, const Codec& codec, StrPositions& positions, size_t line_characters) {
  py::object token = codec.Decode(text.subspan(piece.offset, piece.length));
  // Counted before Passed() moves the positions on to the token's end. Tokens have to come in the
  // order they stand in the text.
  const size_t before = positions.CharactersBefore(piece.offset);
  // The decoded token's length is already known, so the positions are told it instead of counting
  // the same bytes again. Without a codec the token is bytes.
  if (codec.given()) positions.Passed(piece.offset + piece.length, static_cast<size_t>(py::len(token)));
  // Both counts start at the same place, so their difference is the place in the line: with 10
  // characters before the line and 14 before the token, the position is 5. The per-line call
  // passes 0.
  return py::make_tuple(std::move(token), before - line_characters + 1);
}

// ---- per-line calls ----

py::object StripComment(py::object line, py::object encoding, py::object errors) {
  // The per-line calls share this order: the codec, then the arguments, then the code page, and
  // the host call last. Converting an argument can run Python code (a codec, an __index__ method),
  // so it is done before the host call opens; and as locals die in reverse, the host call ends
  // before the code page object does.
  const Codec codec(encoding, errors);
  BytesArgument text(line, "line", codec, kLongestString);
  CodecCodePage code_page(codec);
  HostCall call;
  // The returned object is complete before the locals are destroyed, so the bytes are turned into
  // a Python object while the host call and the argument still exist.
  return Result(CodeOf(call.host(), text.get()), codec);
}

bool InQuotes(py::object line, py::object position, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  const auto asked = static_cast<size_t>(IntArgument(position, "position", 0, 65535, "a 1-based position"));
  BytesArgument text(line, "line", codec, kLongestString);
  size_t byte_position = asked;
  // Only a str needs its position translated; for bytes the number already counts bytes. Position
  // 0 stands for no character and is passed on as it is, which also keeps `asked - 1` from
  // wrapping.
  if (text.str() != nullptr && asked > 0) {
    // Turns a character position into a byte position by way of the offset: in "éa'" as UTF-8,
    // character 3 has two characters before it, which take three bytes, so the routine is asked
    // about byte 4.
    byte_position = ByteOffsetOf(text.str(), text.bytes(), codec, asked - 1) + 1;
    // Without this test a byte position of 65,536, just past the end of the longest line, would
    // become 0 in the cast below and be answered as position 0.
    if (byte_position > 65535) {
      Raise(PyExc_OverflowError, "position " + Grouped(asked) + " of the str lies beyond byte 65,535 of the line, "
                                 "past the positions the routine takes");
    }
  }
  // A variable of its own, because the routine takes the position by address; the value crosses
  // with its bits kept, as in Unsigned16().
  int16_t cursor = static_cast<int16_t>(static_cast<uint16_t>(byte_position));
  CodecCodePage code_page(codec);
  HostCall call;
  return INQUOTES(&cursor, call.host().Argument(0, text.get())) != 0;
}

int StatementCount(py::object line, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument text(line, "line", codec, kLongestString);
  CodecCodePage code_page(codec);
  HostCall call;
  // Needs no host array to put statements in, so it also answers for a line whose statements are
  // too many for Statements().
  return CountStatements(call.host(), text.get());
}

// The pieces are offsets into `line`, not copies, so `line` must be the same bytes they were found
// in and must still be held by the caller.
py::list PiecesOf(Bytes line, const std::vector<Piece>& pieces, const Codec& codec) {
  py::list list(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) list[i] = codec.Decode(line.subspan(pieces[i].offset, pieces[i].length));
  return list;
}

py::list Statements(py::object line, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument text(line, "line", codec, kLongestString);
  std::vector<Piece> pieces;
  {
    // The pieces are plain offsets and outlive this block, so the Python objects are made only
    // after the host call and the code page object have ended. Identifiers() and Fields() are
    // built in the same way.
    CodecCodePage code_page(codec);
    HostCall call;
    // False means the host array could not index that many statements. Raising gives up the whole
    // line, so a caller never receives a shortened list.
    if (!SplitStatements(call.host(), text.get(), pieces)) {
      Raise(PyExc_OverflowError, "the line holds more than 32,767 statements, more than a host array's 16-bit "
                                 "indexes reach; statement_count() counts them");
    }
  }
  return PiecesOf(text.bytes(), pieces, codec);
}

py::iterator Identifiers(py::object line, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument text(line, "line", codec, kLongestString);
  std::vector<Piece> pieces;
  {
    CodecCodePage code_page(codec);
    HostCall call;
    WalkIdentifiers(call.host(), text.get(), pieces);
  }
  // Tokens come back as byte offsets; this turns them into character positions when a str came in.
  StrPositions positions(text.bytes(), text.str(), codec);
  py::list tokens(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    tokens[i] = Token(text.bytes(), pieces[i], codec, positions, 0);
  }
  // The walk is finished by now and the iterator runs over a list, so stepping through it later
  // does not touch the thread's host, and a changed code page or another call in between has no
  // effect on it.
  return py::iter(tokens);
}

bool HasToken(py::object line, py::object word, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument text(line, "line", codec, kLongestString);
  BytesArgument token(word, "word", codec, kLongestString);
  CodecCodePage code_page(codec);
  HostCall call;
  // The word takes string slot 1, while the line is handed to HoldsToken() as a plain argument. In
  // the calls with two strings the text is the first and what is looked for is the second.
  HostString word_string = call.host().Argument(1, token.get());
  return HoldsToken(call.host(), text.get(), word_string);
}

// Takes a number and no string, so it needs neither codec nor host call. A negative code is
// accepted, since the range is that of a signed 16-bit value.
int SwapCase(py::object byte) { return RCASE(Signed16(byte, "byte", "a character code, 16-bit")); }

py::iterator Fields(py::object text, py::object delimiters, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument source(text, "text", codec, kLongestString);
  BytesArgument set(delimiters, "delimiters", codec, kLongestString);
  std::vector<Piece> pieces;
  {
    CodecCodePage code_page(codec);
    HostCall call;
    ThreadHost& host = call.host();
    HostString source_string = host.Argument(0, source.get());
    HostString set_string = host.Argument(1, set.get());
    // The routine keeps its place in this variable between calls. 0 starts the walk, and 0 after a
    // call says the walk has ended.
    int16_t cursor = 0;
    // Each call that leaves the cursor on moves it on by one byte at least.
    for (size_t calls = 0; calls <= source.bytes().size(); ++calls) {
      // A null field ends the walk and stores nothing, unlike an empty one, which is a result.
      const std::optional<Bytes> field = host.Read(PARSESTRING(&cursor, source_string, set_string));
      if (!field) break;
      // An empty field (a walk's last, after delimiters) has no place to tell.
      const std::optional<size_t> offset = field->empty() ? 0 : host.OffsetIn(0, *field);
      // Guards the offset arithmetic: a field that does not lie inside the text in slot 0 cannot
      // be expressed as a piece of it. pybind11 shows this exception to Python as a RuntimeError.
      if (!offset) throw std::logic_error("PARSESTRING handed back a field that is not part of the text");
      // Stored as an offset, so the field can be decoded after the host call has ended. The empty
      // field that ends b'a,,' is stored with offset 0 and length 0 and comes out as b''.
      pieces.push_back(Piece{*offset, field->size()});
      // This test comes after the field is stored, because the last field arrives together with
      // the cursor's return to 0. Calling again would start the walk from the beginning.
      if (cursor == 0) break;
    }
  }
  return py::iter(PiecesOf(source.bytes(), pieces, codec));
}

py::object ExpandTabs(py::object text, py::object width, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  // Checked before the text, so a bad width is reported first. It is a variable because the
  // routine takes it by address.
  int16_t tab_width = Unsigned16(width, "width", "the spaces each tab becomes");
  BytesArgument source(text, "text", codec, kLongestString);
  CodecCodePage code_page(codec);
  HostCall call;
  HostString given = call.host().Argument(0, source.get());
  HostString expanded = EXPANDTABS(given, &tab_width);
  // A null result has two meanings, told apart by the input: for an empty text it is the ordinary
  // answer None, for any other it means the result would be too long. 40,000 tabs at width 2 would
  // need 80,000 bytes.
  if (expanded == nullptr) {
    if (source.bytes().empty()) return py::none();
    Raise(PyExc_OverflowError, "the expanded text would hold more than 65,535 bytes, the longest string");
  }
  // No tab: the routine hands back the text itself.
  if (expanded == given && !codec.given() && source.is_bytes_object()) {
    // Borrowing adds a reference, so the caller gets one of its own to the very object it passed
    // in.
    return py::reinterpret_borrow<py::object>(source.bytes_object());
  }
  return Result(call.host().Read(expanded), codec);
}

int CountChar(py::object text, py::object character, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument source(text, "text", codec, kLongestString);
  CharacterArgument wanted(character, codec);
  CodecCodePage code_page(codec);
  HostCall call;
  // The routine's 16-bit result is read as unsigned: 40,000 matches come back as -25536 and would
  // be reported as a negative count without the cast. C++ does not fix which Argument() call runs
  // first, so the two strings go to slots of their own.
  return static_cast<uint16_t>(INCOUNT(call.host().Argument(0, source.get()), call.host().Argument(1, wanted.argument)));
}

size_t LastChar(py::object text, py::object character, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument source(text, "text", codec, kLongestString);
  CharacterArgument wanted(character, codec);
  // Declared outside the block so that the position is translated only after the host call has
  // ended.
  uint16_t found;
  {
    CodecCodePage code_page(codec);
    HostCall call;
    // Read as unsigned for positions above 32,767: a match at byte 65,535 comes back as -1.
    found = static_cast<uint16_t>(INSTRB(call.host().Argument(0, source.get()), call.host().Argument(1, wanted.argument)));
  }
  StrPositions positions(source.bytes(), source.str(), codec);
  return PositionOut(positions, found);
}

py::object Slash(py::object path, py::object encoding, py::object errors, bool add) {
  const Codec codec(encoding, errors);
  BytesArgument given(path, "path", codec, kLongestString);
  CodecCodePage code_page(codec);
  HostCall call;
  // The two routines take and return the same types, so one function serves both and differs only
  // in this choice.
  HostString result = (add ? ADD_SLASH : NO_SLASH)(call.host().Argument(0, given.get()));
  // Null for an empty path is an ordinary result and becomes None below. Null for a path that has
  // bytes means the longer string could not be made: 65,535 bytes and one backslash are 65,536.
  if (result == nullptr && !given.bytes().empty()) {
    Raise(PyExc_OverflowError, "the path holds 65,535 bytes and a backslash would make it longer than a string holds");
  }
  return Result(call.host().Read(result), codec);
}

int32_t DiskRoom(py::object path, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument given(path, "path", codec, kLongestString);
  CodecCodePage code_page(codec);
  HostCall call;
  return DISKROOM(call.host().Argument(0, given.get()));
}

int FindExact(py::object lines, py::object text, py::object start, py::object count, py::object encoding,
              py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument wanted(text, "text", codec, kLongestString);
  // str, bytes, bytearray and memoryview are refused by name because indexing them gives
  // characters or numbers, not lines, and a sequence test alone would let them in.
  if (!PySequence_Check(lines.ptr()) || PyUnicode_Check(lines.ptr()) || PyBytes_Check(lines.ptr()) ||
      PyByteArray_Check(lines.ptr()) || PyMemoryView_Check(lines.ptr())) {
    Raise(PyExc_TypeError, "lines must be a sequence of bytes, such as a list, not " + TypeName(lines));
  }
  const py::sequence list = py::reinterpret_borrow<py::sequence>(lines);
  const size_t size = list.size();
  const int16_t first = static_cast<int16_t>(IntArgument(start, "start", 0, 32767, "a 16-bit array index"));
  // A start at or beyond the end leaves nothing to search. Testing first keeps the unsigned
  // subtraction from wrapping: 5 lines with start 7 give 0, not a huge number.
  size_t wanted_count = size > static_cast<size_t>(first) ? size - static_cast<size_t>(first) : 0;
  if (!count.is_none()) {
    const int64_t asked = IntArgument(count, "count", 0, 32767, "how many lines to look at, a 16-bit count");
    // The smaller of the two wins, so a count that reaches beyond the end is cut as a Python slice
    // would be: 10 lines, start 4 and count 20 leave 6.
    wanted_count = std::min(wanted_count, static_cast<size_t>(asked));
  }
  // Tests the last index, not the number of lines: 40,000 lines from 0 would reach 39,999 and are
  // refused, while start 32,767 with one line is within the range. A count of 0 is excluded first,
  // because it has no last index.
  if (wanted_count > 0 && static_cast<size_t>(first) + wanted_count - 1 > 32767) {
    Raise(PyExc_OverflowError, "find_exact reaches the indexes 0 to 32,767 only (a host array's indexes are 16-bit); "
                               "give start and count within them");
  }
  // Holds a reference to each line for the whole call. A sequence may make its items on the fly,
  // and then nothing else would keep their bytes alive.
  std::vector<py::object> items;
  // Made at its final size, because a BytesArgument cannot be moved if the vector grows. Each is
  // built in its place in the loop below.
  std::vector<std::optional<BytesArgument>> elements(wanted_count);
  for (size_t i = 0; i < wanted_count; ++i) {
    items.push_back(list[static_cast<size_t>(first) + i]);
    // The last argument makes None an error here: a line has to be a string, whereas the text
    // looked for may be the null string.
    elements[i].emplace(items.back(), "each of lines", codec, kLongestString, false);
  }
  CodecCodePage code_page(codec);
  HostCall call;
  ThreadHost& host = call.host();
  // The host array starts at index `first`, so its indexes are those of `lines`, though
  // SetElement() counts from 0: with start 10, element 0 is lines[10].
  HostArray array = host.Array(first, wanted_count);
  for (size_t i = 0; i < wanted_count; ++i) host.SetElement(i, elements[i]->bytes());
  int16_t start_index = first;
  int16_t run = static_cast<int16_t>(wanted_count);
  FINDEXACT(array, &start_index, &run, host.Argument(0, wanted.get()));
  // A match would mean nothing if the routine had looked beyond the elements it was given, so this
  // is checked before the result is used.
  if (host.asked_outside()) throw std::logic_error("FINDEXACT asked for an element outside the run");
  // The routine hands its answer back through `run`: negative for no match, otherwise the distance
  // from the start. With start 10 and run 3 the line found is lines[13].
  return run < 0 ? -1 : first + run;
}

int UserCount(py::object change) {
  int16_t by = Signed16(change, "change", "a 16-bit change");
  return SETUSERCOUNT(&by);
}

int Wep(py::object exit_code) { return WEP(Signed16(exit_code, "exit_code", "a 16-bit exit code")); }

// ---- the thread's code page ----

void SetCodePage(py::object code_page) {
  // Does not use IntArgument(), because a number out of range and one the library refuses are the
  // same mistake to the caller and give the same ValueError.
  PyObject* index = PyNumber_Index(code_page.ptr());
  if (index == nullptr) throw py::error_already_set();
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  // Without this test the cast to 32 bits could turn a wrong number into a valid one: 4294968228
  // would become 932.
  const bool fits = overflow == 0 && value >= 0 && value <= std::numeric_limits<uint32_t>::max();
  // The host is asked only when the number fits. Its refusal is reported as an error, so a caller
  // cannot go on believing that the code page changed.
  if (!fits || !ThreadHost::ForThisThread().SetCodePage(static_cast<uint32_t>(value))) {
    Raise(PyExc_ValueError, "the library takes no code page " + py::str(code_page).cast<std::string>() +
                                ": it takes 0 (single-byte), 932, 936, 949, 950, 65001 (UTF-8), or a "
                                "single-byte ANSI code page of Windows (874, 1250 to 1258)");
  }
}

uint32_t CodePage() { return ThreadHost::ForThisThread().code_page(); }

// ---- whole-buffer calls ----

void WarnAbout(const std::vector<uint64_t>& numbers, const std::string& what, const std::string& treatment) {
  if (numbers.empty()) return;
  std::string message;
  if (numbers.size() == 1) {
    message = "line " + Grouped(numbers.front()) + ": line " + what + " " + treatment;
  } else {
    message = Grouped(numbers.size()) + " lines " + what + " " + treatment + " (lines ";
    // At most ten line numbers are written out, so the message stays short however many lines are
    // concerned; the count in front gives the full number.
    for (size_t i = 0; i < numbers.size() && i < 10; ++i) message += (i > 0 ? ", " : "") + Grouped(numbers[i]);
    message += numbers.size() > 10 ? ", ...)" : ")";
  }
  // A C++ function has no Python frame, so level 1 would be the code that called it and level 2 is
  // that code's caller. The result is not 0 when a warning filter turns the warning into an
  // exception; the whole call then raises and its result is lost.
  if (PyErr_WarnEx(long_line_warning, message.c_str(), 2) != 0) throw py::error_already_set();
}

// Gives at most one warning for each reason, not one for each line. It calls Python, so it runs
// after the unlocked block has ended.
void Warn(const LeftAlone& left, const std::string& treatment) {
  WarnAbout(left.too_long, "longer than 65,535 bytes", treatment);
  WarnAbout(left.too_many_statements, "of more than 32,767 statements", treatment);
}

py::object StripCommentsOfData(py::object data, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  // The largest size_t switches the size check off, because the 16-bit limit holds for each line
  // and not for the buffer. None is refused, since a whole buffer has no null form.
  BytesArgument in(data, "data", codec, std::numeric_limits<size_t>::max(), false);
  const Bytes bytes = in.bytes();
  // Returned early because CPython shares one empty bytes object, which must not be treated as a
  // fresh one to write into and resize.
  if (bytes.empty()) return codec.Decode(bytes);
  // The result is never longer than the buffer: made at that size, filled
  // without the lock, then cut to what was written.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes.size()));
  if (out == nullptr) throw py::error_already_set();
  py::object result = py::reinterpret_steal<py::object>(out);
  LeftAlone left;
  size_t written;
  {
    // Declared before the lock is released, so it is destroyed after the lock is back. The other
    // whole-buffer calls keep the same order.
    CodecCodePage code_page(codec);
    py::gil_scoped_release unlocked;
    // Runs without the lock and so touches no Python object, only the raw memory of one that no
    // other code has seen yet. That is also why a bytes object may be written to here at all.
    written = StripComments(bytes, reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out)), left);
  }
  if (written != bytes.size()) {
    // _PyBytes_Resize() may move the object and, when it fails, frees it and sets the pointer to
    // null. Ownership is therefore given up first and taken again only for the new pointer;
    // otherwise `result` would drop a reference that no longer exists.
    out = result.release().ptr();
    if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(written)) != 0) throw py::error_already_set();
    result = py::reinterpret_steal<py::object>(out);
  }
  Warn(left, "passed through unchanged");
  // The text is decoded in one piece at the end, from the shortened object, so that only the bytes
  // written are read.
  if (codec.given()) return codec.Decode(Bytes(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(result.ptr())), written));
  return result;
}

py::list StatementCountsOf(py::object data, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument in(data, "data", codec, std::numeric_limits<size_t>::max(), false);
  LeftAlone left;
  std::vector<uint16_t> counts;
  {
    CodecCodePage code_page(codec);
    py::gil_scoped_release unlocked;
    counts = StatementCounts(in.bytes(), left);
  }
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(counts.size()));
  if (list == nullptr) throw py::error_already_set();
  py::list result = py::reinterpret_steal<py::list>(list);
  for (size_t i = 0; i < counts.size(); ++i) {
    PyObject* number = PyLong_FromLong(counts[i]);
    if (number == nullptr) throw py::error_already_set();
    // Takes over the reference to `number`, so nothing is dropped here. The macro does not release
    // what a slot held before, which is fine only because the list is new and its slots are empty.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), number);
  }
  Warn(left, "not counted");
  return result;
}

// A list per line of make_item(piece, offset of the piece in the buffer,
// offset of its line), in the buffer's order.
template <typename MakeItem>
py::list ListsOf(Bytes data, const PiecesByLine& by_line, MakeItem&& make_item) {
  // line_starts has one entry for each line, including lines without pieces, so the result always
  // has a list for each line and its indexes match the line numbers less one.
  const size_t lines = by_line.line_starts.size();
  py::list result(lines);
  for (size_t line = 0; line < lines; ++line) {
    // `starts` has one entry more than there are lines, and each line's pieces end where the next
    // line's begin. With starts 0, 2, 2, 5 the first line has pieces 0 and 1, the second none, and
    // the third 2 to 4.
    const size_t first = by_line.starts[line];
    const size_t end = by_line.starts[line + 1];
    py::list pieces(end - first);
    for (size_t i = first; i < end; ++i) {
      const Piece& piece = by_line.pieces[i];
      // Piece offsets count from the start of the buffer, not of the line, so they are cut from
      // `data` directly; make_item gets the line's start in addition, to work out a place within
      // the line.
      pieces[i - first] = make_item(data.subspan(piece.offset, piece.length), piece.offset, by_line.line_starts[line]);
    }
    result[line] = std::move(pieces);
  }
  return result;
}

// A whole-buffer call that gives pieces of lines: compute(bytes, left)
// without the lock, then ListsOf() with make_item(in, piece, offset, line).
template <typename Compute, typename MakeItem>
py::list PiecesCall(const py::object& data, const Codec& codec, Compute&& compute, MakeItem&& make_item) {
  BytesArgument in(data, "data", codec, std::numeric_limits<size_t>::max(), false);
  LeftAlone left;
  PiecesByLine by_line;
  {
    CodecCodePage code_page(codec);
    py::gil_scoped_release unlocked;
    // Only offsets are collected here, since no Python object may be made without the lock. The
    // objects are made from them in ListsOf() below.
    by_line = compute(in.bytes(), left);
  }
  py::list result = ListsOf(in.bytes(), by_line, [&](Bytes piece, size_t offset, size_t line_start) {
    // The argument lives in this function's frame, so it is handed to make_item, which may need
    // the str behind the bytes.
    return make_item(in, piece, offset, line_start);
  });
  Warn(left, "passed through unchanged");
  return result;
}

py::list StatementsOfData(py::object data, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  // A statement is returned without its place, so the offsets go unused.
  return PiecesCall(data, codec, StatementsOf,
                    [&](const BytesArgument&, Bytes piece, size_t, size_t) { return codec.Decode(piece); });
}

py::list IdentifiersOfData(py::object data, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  // Can be made only when the first piece arrives, because the bytes and the str it needs are
  // created inside PiecesCall(). One object then serves the whole buffer, so the characters are
  // not counted again from the start for each line.
  std::optional<StrPositions> positions;
  // 0 and 0 are already right for the first line, which begins at byte 0 with no characters before
  // it, so the test below is first true on a later line.
  size_t line_start = 0;
  size_t line_characters = 0;
  return PiecesCall(data, codec, IdentifiersOf, [&](const BytesArgument& in, Bytes piece, size_t offset, size_t line) {
    if (!positions) positions.emplace(in.bytes(), in.str(), codec);
    if (line != line_start) {
      line_start = line;
      // Asked once for each line that has tokens, and before Token() moves the positions on.
      // ListsOf() goes through lines and pieces in order, so the positions are only ever asked to
      // go forward.
      line_characters = positions->CharactersBefore(line);
    }
    return Token(in.bytes(), Piece{offset, piece.size()}, codec, *positions, line_characters);
  });
}

py::list GrepData(py::object data, py::object word, py::object encoding, py::object errors) {
  const Codec codec(encoding, errors);
  BytesArgument in(data, "data", codec, std::numeric_limits<size_t>::max(), false);
  // The word is one string for the routine, so it keeps the 16-bit limit although the data does
  // not. None is refused here, whereas has_token() takes it as the null string.
  BytesArgument token(word, "word", codec, kLongestString, false);
  LeftAlone left;
  std::vector<uint64_t> numbers;
  {
    CodecCodePage code_page(codec);
    py::gil_scoped_release unlocked;
    numbers = Grep(in.bytes(), token.bytes(), left);
  }
  py::list result(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) result[i] = py::int_(numbers[i]);
  Warn(left, "not searched");
  return result;
}

// ---- scan: the command's own ----

// One path, or each of a sequence, as the bytes the file system takes.
std::vector<std::string> PathsOf(const py::object& paths) {
  const py::module_ os = py::module_::import("os");
  std::vector<py::object> given;
  // str and bytes can be iterated too, so single paths are recognised first; otherwise "src" would
  // be taken as the three paths "s", "r" and "c".
  if (PyUnicode_Check(paths.ptr()) || PyBytes_Check(paths.ptr()) || py::hasattr(paths, "__fspath__")) {
    given.push_back(paths);
  } else if (py::isinstance<py::iterable>(paths)) {
    for (py::handle path : paths) given.push_back(py::reinterpret_borrow<py::object>(path));
  } else {
    Raise(PyExc_TypeError, "paths must be a path or a sequence of paths, not " + TypeName(paths));
  }
  if (given.empty()) Raise(PyExc_ValueError, "scan needs at least one path (a file or a folder)");
  std::vector<std::string> operands;
  // os.fsencode() takes str, bytes and os.PathLike, and raises a TypeError for other items. It
  // also turns a str that Python made from an undecodable file name back into the original bytes.
  for (const py::object& path : given) operands.push_back(os.attr("fsencode")(path).cast<std::string>());
  return operands;
}

// One of `choices`, as the command's option takes it.
std::string ChoiceArgument(const py::object& given, const char* name, const std::vector<std::string>& choices) {
  // The list is built for the error message. The comparison below is exact, so a choice in other
  // letter case is refused, and an object that is not a str goes straight to the error.
  std::string list;
  for (const std::string& choice : choices) list += (list.empty() ? "" : ", ") + choice;
  if (PyUnicode_Check(given.ptr())) {
    const std::string value = given.cast<std::string>();
    for (const std::string& choice : choices) {
      if (value == choice) return value;
    }
  }
  Raise(PyExc_ValueError, std::string(name) + " must be one of " + list + ", not " + py::repr(given).cast<std::string>());
}

// Fills in the same option structures the command uses. All values are checked and converted
// before the lock is released, since doing so needs Python, and the run itself then works on C++
// data alone.
py::object Scan(py::object paths, py::object jobs, py::object top, py::object by, py::object sort) {
  tarnel::cli::RunOptions run;
  run.operands = PathsOf(paths);
  run.jobs = static_cast<unsigned>(IntArgument(jobs, "jobs", 0, 1024, "worker threads, 0 for one per core"));
  run.progress = tarnel::cli::ProgressMode::kNever;
  tarnel::cli::ScanOptions options;
  options.json = true;
  options.top = static_cast<unsigned>(IntArgument(top, "top", 0, 100000, "how many identifiers and files to list"));
  options.by = ChoiceArgument(by, "by", {"type", "folder", "file"});
  options.sort = ChoiceArgument(sort, "sort", {"name", "files", "lines", "blank", "comment", "code", "designer", "statements", "bytes"});
  std::string report;
  // The report goes to this string, which therefore has to outlive the run.
  options.report = &report;
  {
    py::gil_scoped_release unlocked;
    tarnel::cli::RunScan(std::move(run), options);
  }
  // The JSON text is parsed by Python's own json module, so the caller gets plain dicts and lists.
  return py::module_::import("json").attr("loads")(py::bytes(report));
}

// ---- the VBA modules of Office documents ----

// The modules of a document given as bytes, or as a path to open; a
// document without a project gives none. ValueError says what is wrong
// with a broken or encrypted one, OSError why a file cannot be opened.
py::list VbaModules(py::object document) {
  tarnel::documents::VbaProject project;
  // Carries the message out of the unlocked blocks. Raising needs the interpreter lock, so the
  // handlers only store the text and the error is raised once the lock is back.
  std::string problem;
  // Here bytes are always the document itself, unlike in scan(), where they may be a path.
  if (PyBytes_Check(document.ptr()) || PyByteArray_Check(document.ptr()) || PyMemoryView_Check(document.ptr())) {
    PyObject* copied = PyBytes_FromObject(document.ptr());
    if (copied == nullptr) throw py::error_already_set();
    // Copied into memory of its own, because the lock is released next and other threads could
    // change a bytearray while it is being read.
    const std::string bytes = py::reinterpret_steal<py::bytes>(copied).cast<std::string>();
    py::gil_scoped_release unlocked;
    try {
      project = tarnel::documents::ReadVbaModules(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    } catch (const tarnel::documents::DocumentProblem& failure) {
      problem = failure.what();
    }
  } else {
    const py::object path = py::module_::import("os").attr("fsencode")(document);
    const std::string name = path.cast<std::string>();
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and O_NOCTTY keeps a
    // terminal given as the path from becoming the process's controlling one.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      // Reads errno, so it has to follow the failed open() before any other call can change it.
      // The error carries the caller's own path object as its file name.
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, document.ptr());
      throw py::error_already_set();
    }
    {
      py::gil_scoped_release unlocked;
      try {
        project = tarnel::documents::ReadVbaModulesFromFile(fd);
      } catch (const tarnel::documents::DocumentProblem& failure) {
        problem = failure.what();
      }
    }
    close(fd);
    // Puts the path in front, which a document given as bytes does not have. Converting it needs
    // the lock, which came back when the block above ended.
    if (!problem.empty()) problem = py::str(document).cast<std::string>() + ": " + problem;
  }
  if (!problem.empty()) Raise(PyExc_ValueError, problem);
  py::list modules;
  for (tarnel::documents::VbaModule& module : project.modules) {
    py::dict entry;
    entry["name"] = py::str(module.name);
    entry["kind"] = py::str(std::string(tarnel::documents::ModuleKindName(module.kind)));
    entry["code_page"] = py::int_(module.code_page);
    // Left as bytes, because only the code page stored beside it tells how to decode the source.
    entry["source"] = py::bytes(module.source);
    modules.append(std::move(entry));
  }
  return modules;
}

// ---- which library ----

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Resolves links, so that two names of one file compare equal. A path that cannot be resolved is
  // returned as it is, which still lets the comparison and its message use it.
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // For a file directly under the root this gives an empty string, and the "/" added by the caller
  // then makes the right path: "/x" gives "" and then "/" and the library's name.
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Names the loaded object (program or shared library) that contains the address, or gives an empty
// string when the loader knows none.
std::string FileOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

// Does nothing; its address tells FileOf() which file this extension was loaded from. It has
// internal linkage, so no other library's symbol can take its place.
void Anchor() {}

// The package carries the library it was built with beside the extension
// (a copy when installed, a link in the build tree), and its run path names
// that folder first. Another copy can still be in the process already, made
// resident by LD_PRELOAD or loaded first by other code; then the package
// refuses to load rather than use it.
std::string CheckedLibraryPath() {
  // The address is the one the loader bound for this process, so it names the copy the calls will
  // really reach, not the one that was expected.
  const std::string library = FileOf(reinterpret_cast<const void*>(&tarnel_version));
  const std::string extension = FileOf(reinterpret_cast<const void*>(&Anchor));
  const std::string expected = DirectoryOf(extension) + "/" TARNEL_LIBRARY_SONAME;
  // Compared after links are resolved, so the link of the build tree counts as the library it
  // points to. An empty name means that the library could not be located and is refused too.
  if (library.empty() || RealPath(library) != RealPath(expected)) {
    Raise(PyExc_ImportError, "tarnel: the process holds libtarnel from " + library + ", not the package's own " +
                                 expected + " (a preloaded or earlier loaded copy); the package uses only its own");
  }
  // The macros were fixed when the extension was compiled, while tarnel_version() answers from the
  // loaded library, so a library replaced later in the right place is still noticed.
  const std::string built = std::to_string(TARNEL_VERSION_MAJOR) + "." + std::to_string(TARNEL_VERSION_MINOR) + "." +
                            std::to_string(TARNEL_VERSION_PATCH);
  if (built != tarnel_version()) {
    Raise(PyExc_ImportError, std::string("tarnel: the library is version ") + tarnel_version() +
                                 ", the package was built for " + built);
  }
  return library;
}

// ---- the functions' signatures ----

// A docstring that opens with "name(parameters)\n--\n\n" gives a built-in
// function the signature inspect.signature() and help() show.
void AddParameter(std::string& text, const py::arg& parameter) { text += parameter.name; }
void AddParameter(std::string& text, const py::arg_v& parameter) {
  text += parameter.name;
  text += '=';
  // The default is written as Python would show it, so errors="strict" appears as errors='strict'
  // and an absent encoding as encoding=None.
  text += py::repr(parameter.value).cast<std::string>();
}
// The bare star that marks the parameters after it as keyword-only in a Python signature.
void AddParameter(std::string& text, const py::kw_only&) { text += '*'; }

// m.def() with the signature its parameters make written in front of `doc`.
template <typename Function, typename... Parameters>
void Define(py::module_& m, const char* name, Function&& function, const char* doc, const Parameters&... parameters) {
  // For strip_comment this builds "strip_comment(line, *, encoding=None, errors='strict')". The
  // same parameter objects go to m.def() below, so the text shown and the call accepted cannot
  // drift apart.
  std::string text = std::string(name) + "(";
  bool first = true;
  ((text += first ? "" : ", ", first = false, AddParameter(text, parameters)), ...);
  text += ")\n--\n\n";
  text += doc;
  // pybind11 keeps its own copy of the docstring, so the local text may end with this function.
  m.def(name, std::forward<Function>(function), parameters..., text.c_str());
}

}  // namespace
}  // namespace tarnel::python

PYBIND11_MODULE(_tarnel, m) {
  using namespace tarnel::python;
  // Each docstring opens with the function's signature (Define()), not
  // pybind11's, which inspect.signature() cannot read.
  py::options options;
  // Holds for the functions defined while `options` lives, which is to the end of this block.
  // Without it pybind11 would put its own signature line in front, and the docstring would no
  // longer open with the one Define() wrote.
  options.disable_function_signatures();
  // Assigning to a py::arg makes a parameter with a default. The two objects are made once and
  // shared by all the definitions that take an encoding.
  const auto encoding = (py::arg("encoding") = py::none());
  const auto errors = (py::arg("errors") = "strict");

  m.doc() = "The routines of libtarnel for Python: Visual Basic source lines as bytes.";
  // Comes before the functions are defined: if it raises, the import fails and Python code never
  // gets a module bound to another copy of the library.
  m.attr("library_path") = CheckedLibraryPath();
  m.attr("MODULE_NAME") = tarnel_module_name();
  m.attr("MODULE_DESCRIPTION") = tarnel_module_description();
  m.attr("__version__") = tarnel_version();

  // Has to be set before any whole-buffer call can run, since WarnAbout() uses it as the category.
  // It derives from UserWarning, so Python's warning filters can silence it or turn it into an
  // error.
  long_line_warning =
      PyErr_NewExceptionWithDoc("tarnel.LongLineWarning",
                                "A whole-buffer call met lines the routines cannot take (longer than 65,535 bytes, or\n"
                                "with more statements than a host array holds) and treated them as the tarnel command\n"
                                "does: passed through unchanged, not counted, or not searched.",
                                PyExc_UserWarning, nullptr);
  if (long_line_warning == nullptr) throw py::error_already_set();
  // Wrapped as a handle, which does not own: the attribute takes a reference of its own and the
  // global keeps the first.
  m.attr("LongLineWarning") = py::handle(long_line_warning);

  Define(m, "strip_comment", &StripComment,
         "The line without its comment (NOCOMMENT): an apostrophe outside a literal, or the word\n"
         "rem followed by a space at the line's start or after a space, begins it; the spaces in\n"
         "front of it go too, tabs and colons stay. None (the null string) for an empty line, a\n"
         "line that starts with an apostrophe, and the line rem in any case; b'' for a line that\n"
         "is only a comment after spaces.",
         py::arg("line"), py::kw_only(), encoding, errors);
  Define(m, "in_quotes", &InQuotes,
         "Whether an odd number of double quotes precede the 1-based position of line (of a\n"
         "byte, or of a character when line is a str), so that what stands there lies inside a\n"
         "string literal (INQUOTES). False for position 0 and beyond the line. position is 0 to\n"
         "65,535: a negative one is a ValueError, a larger one an OverflowError.",
         py::arg("line"), py::arg("position"), py::kw_only(), encoding, errors);
  Define(m, "statement_count", &StatementCount,
         "The number of colon-separated statements of line before its comment (NSTATEMENTS). A\n"
         "statement of nothing but spaces between two colons counts, though statements() does\n"
         "not store it; so the count is never below len(statements(line)).",
         py::arg("line"), py::kw_only(), encoding, errors);
  Define(m, "statements", &Statements,
         "The statements of line, each without its outer spaces, in the order they stand\n"
         "(NSTATEMENTS to size the array, then GETSTATEMENTS). Colons outside literals separate\n"
         "statements, a comment ends them, empty statements give nothing. OverflowError for a\n"
         "line of more than 32,767 statements, more than a host array's 16-bit indexes reach.",
         py::arg("line"), py::kw_only(), encoding, errors);
  Define(m, "identifiers", &Identifiers,
         "The names, numbers and string literals of line, one NEXTID step each, with the 1-based\n"
         "position where each begins (a byte's, or a character's when line is a str). The walk\n"
         "ends at the line's end and at a comment (an apostrophe outside a literal, or the token\n"
         "rem); a type suffix is left out of a name, a literal comes with its quotes.",
         py::arg("line"), py::kw_only(), encoding, errors);
  Define(m, "has_token", &HasToken,
         "Whether word occurs in line as a whole token, between the line's ends or separators\n"
         "(space, tab and ( ) . ! = + * / & ; , \\ - :, and after it also $ % # @), comparing\n"
         "through swap_case()'s case swap (HASTOKEN). Literals and comments are searched like\n"
         "the rest. False for an empty line or word.",
         py::arg("line"), py::arg("word"), py::kw_only(), encoding, errors);
  Define(m, "swap_case", &SwapCase,
         "The character code byte with its case swapped (RCASE): a-z with A-Z, and 0xE0-0xFF\n"
         "with 0xC0-0xDF; values above 255 go down by 32; every other value comes back unchanged.\n"
         "byte is a 16-bit value, -32,768 to 32,767, as the routine takes it; OverflowError outside.",
         py::arg("byte"));
  Define(m, "fields", &Fields,
         "The fields of text, one PARSESTRING call each, separated by any byte of delimiters (up\n"
         "to its first zero byte): runs of delimiters separate like one, delimiters in front of a\n"
         "field are skipped, one delimiter at the end makes no empty field, but a run of them\n"
         "there ends the walk with one (b'a,,' walks to b'a' and b''). The delimiter search\n"
         "stops at a zero byte in text; the field then runs to the text's end. Under a code page\n"
         "of more than one byte (set_code_page()) only a delimiter that is a character of one\n"
         "byte separates, so no field begins or ends inside a character.",
         py::arg("text"), py::arg("delimiters"), py::kw_only(), encoding, errors);
  Define(m, "expand_tabs", &ExpandTabs,
         "text with every tab replaced by width spaces, wherever it stands; no tab stops\n"
         "(EXPANDTABS). width is 0 to 65,535 and 0 deletes tabs. Text without a tab comes back\n"
         "as it is (the same object for bytes). None for empty text; OverflowError when the\n"
         "result would hold more than 65,535 bytes.",
         py::arg("text"), py::arg("width"), py::kw_only(), encoding, errors);
  Define(m, "count_char", &CountChar,
         "How many bytes of text equal the first byte of char (INCOUNT); char may also be an int\n"
         "0 to 255. 0 for an empty char.",
         py::arg("text"), py::arg("char"), py::kw_only(), encoding, errors);
  Define(m, "last_char", &LastChar,
         "The 1-based position of the last byte of text that equals the first byte of char, or 0\n"
         "(INSTRB); char may also be an int 0 to 255. An empty char matches nothing. When text\n"
         "is a str the position is that of the character the byte begins.",
         py::arg("text"), py::arg("char"), py::kw_only(), encoding, errors);
  // add_slash and no_slash share Slash(). The lambdas fix its last argument, so the choice does
  // not show as a parameter in Python.
  Define(
      m, "add_slash", [](py::object path, py::object enc, py::object err) { return Slash(path, enc, err, true); },
      "path ending in a backslash, as a new string (ADD_SLASH); the slash is an ordinary byte.\n"
      "None for an empty path; OverflowError for a path of 65,535 bytes that would have to grow.",
      py::arg("path"), py::kw_only(), encoding, errors);
  Define(
      m, "no_slash", [](py::object path, py::object enc, py::object err) { return Slash(path, enc, err, false); },
      "path without one trailing backslash, unless path is 3 bytes or shorter, as C:\\ is\n"
      "(NO_SLASH). None for an empty path.",
      py::arg("path"), py::kw_only(), encoding, errors);
  Define(m, "disk_room", &DiskRoom,
         "The free bytes of the drive that the first byte of path names (DISKROOM): A to Z in\n"
         "either case, @ the current directory's file system, C that of the root directory; 0 for\n"
         "no such drive. A figure beyond 2,147,483,647 comes back as 2,147,483,647.",
         py::arg("path"), py::kw_only(), encoding, errors);
  // start and count stand before the keyword-only mark, so they may be given by position, and only
  // encoding and errors must be named.
  Define(m, "find_exact", &FindExact,
         "The index in lines of the first of lines[start:start + count] that equals text byte for\n"
         "byte (same length, same bytes, case counts), or -1; -1 too for an empty text (FINDEXACT).\n"
         "count None looks to the end. The indexes are 16-bit: the run must lie within 0 to\n"
         "32,767, else OverflowError.",
         py::arg("lines"), py::arg("text"), py::arg("start") = 0, py::arg("count") = py::none(), py::kw_only(),
         encoding, errors);
  Define(m, "user_count", &UserCount,
         "Adds change to the user count, which every process of the same user that has the\n"
         "library loaded shares, in one atomic step, and returns the new count (SETUSERCOUNT).\n"
         "The count wraps as the 16-bit value it is; change is -32,768 to 32,767, else\n"
         "OverflowError; user_count(0) reads the count.",
         py::arg("change"));
  Define(m, "wep", &Wep,
         "The library's exit procedure (WEP): returns 1 whatever the exit code; nothing needs\n"
         "releasing.",
         py::arg("exit_code") = 0);

  m.attr("CODE_PAGE_SINGLE_BYTE") = TARNEL_CODE_PAGE_SINGLE_BYTE;
  m.attr("CODE_PAGE_SHIFT_JIS") = TARNEL_CODE_PAGE_SHIFT_JIS;
  m.attr("CODE_PAGE_GBK") = TARNEL_CODE_PAGE_GBK;
  m.attr("CODE_PAGE_UNIFIED_HANGUL") = TARNEL_CODE_PAGE_UNIFIED_HANGUL;
  m.attr("CODE_PAGE_BIG5") = TARNEL_CODE_PAGE_BIG5;
  m.attr("CODE_PAGE_UTF8") = TARNEL_CODE_PAGE_UTF8;
  Define(m, "set_code_page", &SetCodePage,
         "Chooses the code page every call of this thread reads its bytes in\n"
         "(tarnel_set_code_page): 0 single-byte, every byte a character (each thread's start);\n"
         "932 Shift-JIS, 936 GBK, 949 Unified Hangul, 950 Big5, 65001 UTF-8; or a single-byte\n"
         "ANSI code page of Windows (874, 1250 to 1258), read as single-byte. Under a code page of\n"
         "more than one byte no_slash, add_slash, count_char, last_char, has_token, identifiers,\n"
         "fields and the calls built on them (identifiers_of, grep) never split a character. Each\n"
         "thread has its own; a code page that other code set on the thread through the\n"
         "library is put back after each call. ValueError for a number the library refuses,\n"
         "which leaves the code page as it was. A call that names an encoding= reads its bytes\n"
         "in that codec's code page instead (932 for cp932 and shift_jis, 65001 for utf-8, and\n"
         "so on); scan reads files as `tarnel scan` does.",
         py::arg("code_page"));
  Define(m, "code_page", &CodePage, "The number this thread last chose with set_code_page(), 0 until it chooses one.");

  Define(m, "strip_comments", &StripCommentsOfData,
         "Every line of data without its comment, as strip_comment() gives it, each line end\n"
         "kept as it came (CRLF, LF, none on a last line): the bytes `tarnel strip` writes for\n"
         "the same file. A line longer than 65,535 bytes passes through unchanged, with a\n"
         "LongLineWarning. Runs without the interpreter lock.",
         py::arg("data"), py::kw_only(), encoding, errors);
  Define(m, "statement_counts", &StatementCountsOf,
         "For each line of data, the number of statements statements() gives for it: what\n"
         "`tarnel statements -c` adds up. A line longer than 65,535 bytes, or of more than\n"
         "32,767 statements, counts 0, with a LongLineWarning. Runs without the interpreter lock.",
         py::arg("data"), py::kw_only(), encoding, errors);
  Define(m, "statements_of", &StatementsOfData,
         "For each line of data, its statements as statements() gives them. A line longer than\n"
         "65,535 bytes, or of more than 32,767 statements, passes through as one piece, with a\n"
         "LongLineWarning, as `tarnel statements` prints it. Runs without the interpreter lock.",
         py::arg("data"), py::kw_only(), encoding, errors);
  Define(m, "identifiers_of", &IdentifiersOfData,
         "For each line of data, its tokens and their 1-based positions in the line as\n"
         "identifiers() gives them. A line longer than 65,535 bytes passes through as one piece\n"
         "at position 1, with a LongLineWarning, as `tarnel ids` prints it. Runs without the\n"
         "interpreter lock.",
         py::arg("data"), py::kw_only(), encoding, errors);
  // Takes no encoding, since it is given paths and not text. Only paths and jobs may be given by
  // position.
  Define(m, "scan", &Scan,
         "The summary of files and folders of VB source that `tarnel scan --json` prints, from\n"
         "the command's own code, with its options --top, --by and --sort: files, bytes, lines\n"
         "(blank, comment only, code, designer), statements, line ends, names, numbers and\n"
         "literals, a table by type, folder or file, the most frequent identifiers and the\n"
         "largest files.\n"
         "Folders are walked for VB source files as the command walks them;\n"
         "paths is one path or a sequence of them. jobs: worker threads, 0 for one per core.\n"
         "Messages about files that are skipped or cannot be read go to standard error, as the\n"
         "command's do, and are counted in the report. Runs without the interpreter lock.",
         py::arg("paths"), py::arg("jobs") = 0, py::kw_only(), py::arg("top") = 10, py::arg("by") = "type",
         py::arg("sort") = "code");
  // Has no encoding parameter: each module comes with its code page, and the caller decodes the
  // source with that.
  Define(m, "vba_modules", &VbaModules,
         "The VBA modules of an Office document (a workbook, document or presentation as a\n"
         "compound file or a zip package, or a vbaProject.bin), given as its bytes (bytes,\n"
         "bytearray or memoryview: the document itself) or as a path (str or os.PathLike):\n"
         "a list of dicts with the module's name, its kind (standard, class, document or form),\n"
         "the project's code page and its source as bytes, exactly as the project stores it\n"
         "(that code page, CRLF line ends), in the project's order; an empty list for a document\n"
         "without a project. ValueError says what is wrong with a broken or encrypted document,\n"
         "OSError why a file cannot be opened. Runs without the interpreter lock.",
         py::arg("document"));
  Define(m, "grep", &GrepData,
         "The 1-based numbers of the lines of data that hold word as a whole token, as\n"
         "has_token() tells: the lines `tarnel grep` selects. A line longer than 65,535 bytes is\n"
         "not searched (LongLineWarning). Runs without the interpreter lock.",
         py::arg("data"), py::arg("word"), py::kw_only(), encoding, errors);
}
