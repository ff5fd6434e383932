/*
 * Reads JSON text into a tree of nodes that record byte offsets into that text, so a caller can
 * tie a node back to its source. parse_document is parse_value followed by check_trailing;
 * parse_value alone allows more text after the value. The reading methods share one position, i_,
 * and move it forward as they call each other. The first failure ends the parse and is passed up
 * with a count of bytes read, which position_at turns into line and column. With a skip_member
 * hook, chosen members are checked for syntax but left out of the tree.
 */
#include "core/json/document.hpp"

#include <charconv>
#include <cstring>
#include <vector>

#include "core/base/json_string.hpp"

namespace korvel::json {

// Column is the count of bytes, not characters, read since the last line break. For "[1,\n x" the
// reader fails on the x with 6 bytes consumed; the break at offset 3 sets line_start to 4, so the
// column is 2. A count past the end is cut to the text's size.
Position position_at(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = consumed - line_start;
  return p;
}

std::string message_with_position(std::string_view text, const ReadFailure& failure) {
  auto p = position_at(text, failure.consumed);
  return failure.message + " at line " + std::to_string(p.line) + " column " +
         std::to_string(p.column);
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A recursive-descent reader. Offsets in its failures follow one rule: a failure found on
// a byte that was only looked at counts that byte as read ("peeked"), a failure found after
// a token counts the whole token.
class Parser {
 public:
  Parser(std::string_view text, ReadOptions options) : s_(text), options_(options) {}

  // Depth is the number of containers around this value. begin is taken after leading whitespace
  // and end before any that follows, so " 12 " gives 1 and 3.
  std::expected<Node, ReadFailure> value(unsigned depth) {
    skip_space();
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    Node n;
    n.begin = i_;
    char c = s_[i_];
    switch (c) {
      case 'n':
        if (!literal("null")) return fail_literal();
        n.kind = Kind::kNull;
        break;
      case 't':
        if (!literal("true")) return fail_literal();
        n.kind = Kind::kBool;
        n.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return fail_literal();
        n.kind = Kind::kBool;
        break;
      case '"': {
        auto text = string();
        if (!text) return std::unexpected(std::move(text).error());
        n.kind = Kind::kString;
        n.text = std::move(*text);
        break;
      }
      case '[':
      case '{': {
        // Tested before the bracket is entered, which bounds the recursion: with max_depth 2,
        // "[[[" fails at the third bracket, where depth is 2.
        if (depth + 1 > options_.max_depth) return fail_peek("recursion limit exceeded");
        auto ok = c == '[' ? array(n, depth + 1) : object(n, depth + 1);
        if (!ok) return std::unexpected(std::move(ok).error());
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          auto ok = number(n);
          if (!ok) return std::unexpected(std::move(ok).error());
          break;
        }
        return fail_peek("expected value");
    }
    n.end = i_;
    return n;
  }

  std::size_t offset() const { return i_; }

 private:
  void skip_space() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  std::unexpected<ReadFailure> fail_here(std::string message) {
    return std::unexpected(ReadFailure{std::move(message), i_});
  }
  std::unexpected<ReadFailure> fail_peek(std::string message) {
    return std::unexpected(ReadFailure{std::move(message), std::min(i_ + 1, s_.size())});
  }
  // On a mismatch i_ stays at the first wrong byte, which fail_literal relies on: "nux" reports 3
  // bytes read, while "nu" is an end of input at 2.
  bool literal(std::string_view word) {
    for (char w : word) {
      if (i_ >= s_.size() || s_[i_] != w) return false;
      ++i_;
    }
    return true;
  }
  std::unexpected<ReadFailure> fail_literal() {
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    return fail_peek("expected ident");
  }

  // Walks the JSON number grammar by hand before any conversion, because from_chars takes forms
  // JSON forbids, such as "01" or "1.". The scan also learns whether a fraction or exponent is
  // present, which rules out the integer kinds.
  std::expected<void, ReadFailure> number(Node& n) {
    std::size_t start = i_;
    bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return fail_peek("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return fail_peek("invalid number");
    }
    bool real = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      real = true;
      ++i_;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      real = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return fail_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    // Whole numbers keep full precision: negative ones as int64, others as uint64. One that does
    // not fit falls through to double, so 18446744073709551616, one above the uint64 maximum,
    // becomes a kDouble.
    if (!real) {
      if (negative) {
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          if (v == 0) {
            // "-0" is an integer literal of value zero; keep it non-negative like 0.
            n.kind = Kind::kUint;
            n.uint = 0;
          } else {
            n.kind = Kind::kInt;
            n.sint = v;
          }
          return {};
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          n.kind = Kind::kUint;
          n.uint = v;
          return {};
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
      return std::unexpected(ReadFailure{"invalid number", i_});
    }
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow and underflow: from_chars leaves d untouched; decide by the exponent.
      bool tiny = false;
      for (const char* p = first; p != last; ++p) {
        if (*p == 'e' || *p == 'E') tiny = p + 1 != last && p[1] == '-';
      }
      if (!tiny) return std::unexpected(ReadFailure{"number out of range", i_});
      d = negative ? -0.0 : 0.0;
    }
    n.kind = Kind::kDouble;
    n.real = d;
    return {};
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // The caller passes no surrogates and nothing above 0x10FFFF, so four branches cover the range.
  // U+20AC takes the third: 0xE0|2, 0x80|2 and 0x80|0x2C give E2 82 AC.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::expected<std::uint32_t, ReadFailure> hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      int h = hex(s_[i_]);
      if (h < 0) return fail_peek("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++i_;
    }
    return v;
  }

  // At an opening quote; reads through the closing quote.
  std::expected<std::string, ReadFailure> string() {
    ++i_;
    std::string out;
    // Plain bytes are not copied one by one: run marks where the current stretch began, and the
    // stretch is appended whole at the next escape or closing quote. Each escape must therefore
    // reset run to i_.
    std::size_t run = i_;
    for (;;) {
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(s_.substr(run, i_ - run));
        ++i_;
        break;
      }
      if (c < 0x20) {
        return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        ++i_;
        continue;
      }
      out.append(s_.substr(run, i_ - run));
      ++i_;
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(std::move(hi).error());
          std::uint32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              return fail_here("unexpected end of hex escape");
            }
            i_ += 2;
            auto lo = hex4();
            if (!lo) return std::unexpected(std::move(lo).error());
            if (*lo < 0xDC00 || *lo > 0xDFFF)
              return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        // i_ has already moved past the bad byte; stepping back lets fail_peek count it once.
        default: --i_; return fail_peek("invalid escape");
      }
      run = i_;
    }
    // Raw bytes were copied unchecked, so the decoded string is tested once here; the reported
    // offset is therefore after the closing quote, not at the bad byte.
    if (!base::is_valid_utf8(out)) return fail_here("invalid unicode code point");
    return out;
  }

  std::expected<void, ReadFailure> array(Node& n, unsigned depth) {
    n.kind = Kind::kArray;
    ++i_;
    skip_space();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return {};
    }
    // The step is popped only when the array closes properly. A failure leaves it behind, which
    // does not matter, as every failure ends the parse.
    if (options_.skip_member) path_.push_back(PathStep{true, {}});
    for (;;) {
      auto item = value(depth);
      if (!item) return std::unexpected(std::move(item).error());
      n.items.push_back(std::move(*item));
      if (options_.skip_member) ++path_.back().index;
      skip_space();
      if (i_ >= s_.size()) return fail_here("EOF while parsing a list");
      if (s_[i_] == ']') {
        ++i_;
        if (options_.skip_member) path_.pop_back();
        return {};
      }
      if (s_[i_] != ',') return fail_peek("expected `,` or `]`");
      ++i_;
      skip_space();
      // Without this look ahead, "[1,]" would fail in value() as "expected value"; this names the
      // comma as the cause.
      if (i_ < s_.size() && s_[i_] == ']') return fail_peek("trailing comma");
    }
  }

  // Members are appended in source order with no check for a repeated key, so {"a":1,"a":2} yields
  // two.
  std::expected<void, ReadFailure> object(Node& n, unsigned depth) {
    n.kind = Kind::kObject;
    ++i_;
    skip_space();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      skip_space();
      if (i_ >= s_.size()) return fail_here("EOF while parsing an object");
      if (s_[i_] != '"') return fail_peek("key must be a string");
      Member m;
      auto key = string();
      if (!key) return std::unexpected(std::move(key).error());
      m.key = std::move(*key);
      // For {"a" : 1 , "b":2} key_end is 4, just after the quote, and after_value is 9, the offset
      // of the comma, since whitespace behind the value is skipped first.
      m.key_end = i_;
      skip_space();
      if (i_ >= s_.size()) return fail_here("EOF while parsing an object");
      if (s_[i_] != ':') return fail_peek("expected `:`");
      ++i_;
      // The hook gets the path to this object and the key apart from it; the key joins the path
      // only while its value is read. A skipped member leaves no trace in n.members, but a syntax
      // error in it still fails the parse.
      if (options_.skip_member && options_.skip_member(path_, m.key)) {
        auto skipped = skip_value();
        if (!skipped) return skipped;
        skip_space();
      } else {
        if (options_.skip_member) path_.push_back(PathStep{false, m.key});
        auto v = value(depth);
        if (!v) return std::unexpected(std::move(v).error());
        if (options_.skip_member) path_.pop_back();
        m.value = std::move(*v);
        skip_space();
        m.after_value = i_;
        n.members.push_back(std::move(m));
      }
      if (i_ >= s_.size()) return fail_here("EOF while parsing an object");
      if (s_[i_] == '}') {
        ++i_;
        return {};
      }
      if (s_[i_] != ',') return fail_peek("expected `,` or `}`");
      ++i_;
      skip_space();
      if (i_ < s_.size() && s_[i_] == '}') return fail_peek("trailing comma");
    }
  }

  // Reads past one value without building it, with the same syntax rules and messages as
  // value(); a stack of open brackets stands in for recursion, so nesting has no limit.
  std::expected<void, ReadFailure> skip_value() {
    std::vector<char> open;  // '[' or '{' for each container entered
    // Trace for {"a":[1]}: "{" is pushed and key a read, "[" is pushed, 1 is read, then "]" and
    // "}" pop in turn and the empty stack ends the skip.
    for (;;) {
      // At the start of a value.
      skip_space();
      if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
      char c = s_[i_];
      if (c == '[' || c == '{') {
        ++i_;
        skip_space();
        // An empty container is a finished value and goes straight to the closing loop. It is not
        // pushed, so a container on the stack has at least one element or member to read.
        if (i_ < s_.size() && s_[i_] == (c == '[' ? ']' : '}')) {
          ++i_;
        } else {
          open.push_back(c);
          if (c == '{') {
            auto key = skip_key();
            if (!key) return key;
          }
          continue;
        }
      } else {
        // number() needs a node to write to; the result is dropped, but grammar and range are
        // still checked. Strings likewise are decoded and discarded, so bad escapes fail here too.
        Node scratch;
        switch (c) {
          case 'n':
            if (!literal("null")) return fail_literal();
            break;
          case 't':
            if (!literal("true")) return fail_literal();
            break;
          case 'f':
            if (!literal("false")) return fail_literal();
            break;
          case '"': {
            auto text = string();
            if (!text) return std::unexpected(std::move(text).error());
            break;
          }
          default:
            if (c == '-' || (c >= '0' && c <= '9')) {
              auto ok = number(scratch);
              if (!ok) return ok;
              break;
            }
            return fail_peek("expected value");
        }
      }
      // After a value: close containers or move to the next element or member.
      for (;;) {
        if (open.empty()) return {};
        skip_space();
        bool list = open.back() == '[';
        if (i_ >= s_.size())
          return fail_here(list ? "EOF while parsing a list" : "EOF while parsing an object");
        char closing = list ? ']' : '}';
        if (s_[i_] == closing) {
          ++i_;
          open.pop_back();
          // The container just closed is itself a value in the one around it, so the same test
          // runs again for the parent.
          continue;
        }
        if (s_[i_] != ',') return fail_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
        ++i_;
        skip_space();
        if (i_ < s_.size() && s_[i_] == closing) return fail_peek("trailing comma");
        if (!list) {
          auto key = skip_key();
          if (!key) return key;
        }
        break;
      }
    }
  }

  // A member's key and its colon, inside a skipped object.
  std::expected<void, ReadFailure> skip_key() {
    skip_space();
    if (i_ >= s_.size()) return fail_here("EOF while parsing an object");
    if (s_[i_] != '"') return fail_peek("key must be a string");
    auto key = string();
    if (!key) return std::unexpected(std::move(key).error());
    skip_space();
    if (i_ >= s_.size()) return fail_here("EOF while parsing an object");
    if (s_[i_] != ':') return fail_peek("expected `:`");
    ++i_;
    return {};
  }

  std::string_view s_;
  ReadOptions options_;
  std::size_t i_ = 0;
  std::vector<PathStep> path_;  // kept only when members may be skipped
};

}  // namespace

std::expected<Node, ReadFailure> parse_value(std::string_view text, std::size_t* end,
                                             ReadOptions options) {
  Parser p(text, options);
  auto n = p.value(0);
  // end is written only on success and stands right after the value, with whitespace unread: "1 2"
  // gives 1.
  if (n && end) *end = p.offset();
  return n;
}

std::expected<void, ReadFailure> check_trailing(std::string_view text, std::size_t from) {
  while (from < text.size() && is_space(text[from])) ++from;
  // The stray byte itself counts as read, as in fail_peek: for "1 2" with from 1 the scan stops at
  // 2 and reports 3.
  if (from < text.size()) return std::unexpected(ReadFailure{"trailing characters", from + 1});
  return {};
}

std::expected<Node, ReadFailure> parse_document(std::string_view text, ReadOptions options) {
  std::size_t end = 0;
  auto n = parse_value(text, &end, options);
  if (!n) return n;
  auto t = check_trailing(text, end);
  if (!t) return std::unexpected(std::move(t).error());
  return n;
}

}  // namespace korvel::json
