/*
 * Parses expression text in two passes and evaluates it on demand. Lexer turns the text into
 * tokens, keeping path operands as raw text. Parser builds a flat node vector in Impl by recursive
 * descent: each operator node refers to its operands by node index, and each path node refers to
 * its text by index in Impl::paths. Evaluator walks that vector from Impl::root and asks ExprScope
 * for parameter and path values, so one parsed Expression can be evaluated against many scopes.
 * Values are ExprValue, a tagged union whose Kind decides which field is meaningful.
 */
#include "jsonpath/expression.h"

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/float_text.h"
#include "base/format.h"

namespace jsonpath {

using nlohmann::json;

// ---- values ----

ExprValue ExprValue::Bool(bool b) {
  ExprValue v;
  v.kind_ = Kind::kBool;
  v.b_ = b;
  return v;
}

ExprValue ExprValue::Number(double d) {
  ExprValue v;
  v.kind_ = Kind::kNumber;
  v.d_ = d;
  return v;
}

ExprValue ExprValue::String(std::string s) {
  ExprValue v;
  v.kind_ = Kind::kString;
  v.s_ = std::move(s);
  return v;
}

// Every JSON number kind becomes a double, so 3 and 3.0 are the same value afterwards. JSON null
// and any other type fall to the default kNull value. Arrays and objects are copied once into a
// const JSON that copies of this ExprValue share.
ExprValue ExprValue::FromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean: return Bool(j.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return Number(j.get<double>());
    case json::value_t::string: return String(j.get<std::string>());
    case json::value_t::array:
    case json::value_t::object: {
      ExprValue v;
      v.kind_ = Kind::kJson;
      v.j_ = std::make_shared<const json>(j);
      return v;
    }
    default: return ExprValue();
  }
}

std::string ExprValue::TypeName() const {
  switch (kind_) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    // FromJson only sets kJson for an array or an object, so anything here that is not an array is
    // an object.
    case Kind::kJson: return j_->is_array() ? "array" : "object";
  }
  return "null";
}

std::string ExprValue::Text() const {
  switch (kind_) {
    case Kind::kNull: return "null";
    case Kind::kBool: return b_ ? "true" : "false";
    case Kind::kNumber: return base::PlainFloat(d_);
    case Kind::kString: return s_;
    case Kind::kJson: return j_->dump();
  }
  return "";
}

// Values of different kinds are never equal, so 'a' == 1 and '1' == 1 give false rather than an
// error. Numbers compare as doubles, so NaN is unequal to itself. JSON values use nlohmann's deep
// equality, where element order in arrays matters.
bool ExprValue::Equals(const ExprValue& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::kNull: return true;
    case Kind::kBool: return b_ == o.b_;
    case Kind::kNumber: return d_ == o.d_;
    case Kind::kString: return s_ == o.s_;
    case Kind::kJson: return *j_ == *o.j_;
  }
  return false;
}

// ---- syntax tree ----

namespace {

enum class Op { kLiteral, kParam, kPath, kNot, kNeg, kAnd, kOr, kEq, kNe, kLt, kLe, kGt, kGe };

// One syntax-tree node stored in Impl::nodes. Only the fields for its Op matter: literal for
// kLiteral, name for kParam, operand for kPath, and lhs/rhs as node indices for operators. An
// index is -1 where there is no operand, as for the rhs of kNot and kNeg.
struct Node {
  Op op;
  ExprValue literal;
  std::string name;    // parameter name
  size_t operand = 0;  // path operand index
  int lhs = -1, rhs = -1;

  static Node Literal(ExprValue v) { return Node{Op::kLiteral, std::move(v), "", 0, -1, -1}; }
  static Node Param(std::string n) { return Node{Op::kParam, {}, std::move(n), 0, -1, -1}; }
  static Node PathRef(size_t i) { return Node{Op::kPath, {}, "", i, -1, -1}; }
  static Node Apply(Op op, int l, int r = -1) { return Node{op, {}, "", 0, l, r}; }
};

enum class Tok { kEnd, kNumber, kString, kTrue, kFalse, kIdent, kPath, kLParen, kRParen, kOp };

// pos is the offset of the token's first character in the expression text, used in error messages.
struct Token {
  Tok kind;
  std::string text;  // operator, identifier, path or decoded string
  double number = 0;
  size_t pos = 0;
};

// Characters that end a member name inside a path operand.
bool EndsName(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '.' || c == '[' || c == ']' || c == '(' ||
         c == ')' || c == '=' || c == '!' || c == '<' || c == '>' || c == '&' || c == '|' || c == ',' ||
         c == '\'' || c == '"';
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// A dot continues an identifier, so `a.b` lexes as one parameter named a.b, not as a path.
bool IsIdentPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Skips whitespace between tokens and stops at the first lexing error. The closing kEnd token
  // lets the parser peek past the last real token without bounds checks.
  base::Result<std::vector<Token>> Run() {
    std::vector<Token> out;
    while (true) {
      while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (i_ >= s_.size()) break;
      auto t = Next();
      if (!t) return std::unexpected(t.error());
      out.push_back(std::move(*t));
    }
    out.push_back(Token{Tok::kEnd, "", 0, s_.size()});
    return out;
  }

 private:
  base::Result<Token> Next() {
    size_t start = i_;
    char c = s_[i_];
    if (c == '(' || c == ')') {
      ++i_;
      return Token{c == '(' ? Tok::kLParen : Tok::kRParen, std::string(1, c), 0, start};
    }
    if (c == '\'' || c == '"') return String(c);
    // A number starts with a digit or with a dot followed by a digit, and has no sign, so -2 is
    // unary minus applied to 2. Because of the dot rule, 1.2.3 lexes as 1.2 then .3, and the
    // parser rejects the second number.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))))
      return Number();
    if (c == '@' || c == '$') return PathOperand();
    if (IsIdentStart(c)) {
      while (i_ < s_.size() && IsIdentPart(s_[i_])) ++i_;
      std::string word(s_.substr(start, i_ - start));
      if (word == "true") return Token{Tok::kTrue, word, 0, start};
      if (word == "false") return Token{Tok::kFalse, word, 0, start};
      return Token{Tok::kIdent, word, 0, start};
    }
    // Two-character operators are tried before one-character ones so that <= is not read as <
    // followed by an invalid =. A lone =, & or | matches nothing here and reaches the
    // invalid-character error.
    static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "&&", "||"};
    for (auto op : kTwo) {
      if (s_.substr(i_, 2) == op) {
        i_ += 2;
        return Token{Tok::kOp, std::string(op), 0, start};
      }
    }
    if (c == '<' || c == '>' || c == '!' || c == '-') {
      ++i_;
      return Token{Tok::kOp, std::string(1, c), 0, start};
    }
    return base::Err(base::Sprintf("invalid character %q at position %d", std::string(1, c), start));
  }

  // A backslash makes the next character literal (\' keeps the quote, \n yields n); no other
  // escape decoding happens. Only the opening quote character closes the text, so 'a"b' is a
  // three-character text.
  base::Result<Token> String(char quote) {
    size_t start = i_++;
    std::string text;
    while (i_ < s_.size() && s_[i_] != quote) {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      text += s_[i_++];
    }
    if (i_ >= s_.size()) return base::Err(base::Sprintf("unclosed text literal at position %d", start));
    ++i_;
    return Token{Tok::kString, std::move(text), 0, start};
  }

  // Reads digits, an optional fraction and an optional exponent. An e not followed by a digit
  // (after an optional sign) is backed out of the number. A letter or underscore right after the
  // number is then an error, so 3abc and 1e fail instead of lexing as a number followed by an
  // identifier.
  base::Result<Token> Number() {
    size_t start = i_;
    auto digits = [&] {
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    };
    digits();
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      digits();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t save = i_++;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])))
        digits();
      else
        i_ = save;
    }
    std::string text(s_.substr(start, i_ - start));
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
      return base::Err(base::Sprintf("invalid number %q at position %d", text, start));
    if (i_ < s_.size() && IsIdentStart(s_[i_]))
      return base::Err(base::Sprintf("invalid number at position %d", start));
    return Token{Tok::kNumber, text, d, start};
  }

  // `@` or `$` followed by member and bracket steps; the path query parses it later.
  base::Result<Token> PathOperand() {
    // Brackets are matched by depth, ignoring brackets inside quoted text, so @['a]b'] and nested
    // filters stay in one token. A dot step takes every character up to the next EndsName
    // character, so the operand ends at the first space or operator, as in @.name == 'arch'.
    size_t start = i_++;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '.') {
        ++i_;
        while (i_ < s_.size() && !EndsName(s_[i_])) ++i_;
      } else if (c == '[') {
        int depth = 0;
        char quote = 0;
        for (; i_ < s_.size(); ++i_) {
          char d = s_[i_];
          if (quote) {
            if (d == '\\') ++i_;
            else if (d == quote) quote = 0;
          } else if (d == '\'' || d == '"') {
            quote = d;
          } else if (d == '[') {
            ++depth;
          } else if (d == ']' && --depth == 0) {
            break;
          }
        }
        if (i_ >= s_.size()) return base::Err(base::Sprintf("unclosed bracket in path at position %d", start));
        ++i_;
      } else {
        break;
      }
    }
    return Token{Tok::kPath, std::string(s_.substr(start, i_ - start)), 0, start};
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// Read-only once Parse returns. nodes are kept in creation order, paths holds operand texts
// indexed by the kPath nodes' operand field, and root is the index of the top node.
struct Expression::Impl {
  std::vector<Node> nodes;
  std::vector<std::string> paths;
  int root = -1;
};

namespace {

class Parser {
 public:
  Parser(std::vector<Token> toks, Expression::Impl& impl) : toks_(std::move(toks)), impl_(impl) {}

  // Fails if tokens remain after a complete expression: in 1 == 1) the stray parenthesis is
  // reported.
  base::Result<int> Parse() {
    auto r = Or();
    if (!r) return r;
    if (Peek().kind != Tok::kEnd) return Unexpected();
    return r;
  }

 private:
  const Token& Peek() const { return toks_[pos_]; }
  bool IsOp(std::string_view op) const { return Peek().kind == Tok::kOp && Peek().text == op; }

  // String tokens hold the decoded text, so they are requoted with single quotes to show them
  // roughly as written, e.g. "'b'" at position 4 for 'a' 'b'.
  std::unexpected<base::Error> Unexpected() const {
    const Token& t = Peek();
    if (t.kind == Tok::kEnd) return base::Err("unexpected end of expression");
    std::string text = t.kind == Tok::kString ? "'" + t.text + "'" : t.text;
    return base::Err(base::Sprintf("unexpected %q at position %d", text, t.pos));
  }

  // Returns the index of the new node. Children are always added before the parent that refers to
  // them.
  int Add(Node n) {
    impl_.nodes.push_back(std::move(n));
    return static_cast<int>(impl_.nodes.size() - 1);
  }

  // Precedence from lowest to highest: || here, && in And, comparisons in Compare, then prefix !
  // and - in Unary. Each binary level loops, so operators of one level group to the left: true &&
  // false || true is (true && false) || true, which is true.
  base::Result<int> Or() {
    auto lhs = And();
    while (lhs && IsOp("||")) {
      ++pos_;
      auto rhs = And();
      if (!rhs) return rhs;
      lhs = Add(Node::Apply(Op::kOr, *lhs, *rhs));
    }
    return lhs;
  }

  base::Result<int> And() {
    auto lhs = Compare();
    while (lhs && IsOp("&&")) {
      ++pos_;
      auto rhs = Compare();
      if (!rhs) return rhs;
      lhs = Add(Node::Apply(Op::kAnd, *lhs, *rhs));
    }
    return lhs;
  }

  // Comparisons also chain to the left. 1 < 2 < 3 parses as (1 < 2) < 3 and then fails at
  // evaluation, because a bool is compared with a number. IsOp matches the whole token text, so
  // the < entry never matches a <= token.
  base::Result<int> Compare() {
    static const std::pair<std::string_view, Op> kOps[] = {{"==", Op::kEq}, {"!=", Op::kNe}, {"<", Op::kLt},
                                                           {"<=", Op::kLe}, {">", Op::kGt},  {">=", Op::kGe}};
    auto lhs = Unary();
    while (lhs) {
      const Op* found = nullptr;
      for (const auto& [text, op] : kOps)
        if (IsOp(text)) found = &op;
      if (!found) break;
      Op op = *found;
      ++pos_;
      auto rhs = Unary();
      if (!rhs) return rhs;
      lhs = Add(Node::Apply(op, *lhs, *rhs));
    }
    return lhs;
  }

  // Prefix operators nest by recursion, so !!x and --2 parse. They bind tighter than comparisons:
  // -1 < 0 means (-1) < 0.
  base::Result<int> Unary() {
    if (IsOp("!") || IsOp("-")) {
      Op op = Peek().text == "!" ? Op::kNot : Op::kNeg;
      ++pos_;
      auto operand = Unary();
      if (!operand) return operand;
      return Add(Node::Apply(op, *operand));
    }
    return Primary();
  }

  // Path tokens are appended to Impl::paths as they are met, so path_operands() lists them left to
  // right. A parenthesised expression adds no node of its own and returns the inner node's index.
  base::Result<int> Primary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Tok::kNumber: ++pos_; return Add(Node::Literal(ExprValue::Number(t.number)));
      case Tok::kString: ++pos_; return Add(Node::Literal(ExprValue::String(t.text)));
      case Tok::kTrue: ++pos_; return Add(Node::Literal(ExprValue::Bool(true)));
      case Tok::kFalse: ++pos_; return Add(Node::Literal(ExprValue::Bool(false)));
      case Tok::kIdent: ++pos_; return Add(Node::Param(t.text));
      case Tok::kPath: {
        ++pos_;
        impl_.paths.push_back(t.text);
        return Add(Node::PathRef(impl_.paths.size() - 1));
      }
      case Tok::kLParen: {
        ++pos_;
        auto inner = Or();
        if (!inner) return inner;
        // A missing ) at the very end gets its own message; any other token in that place is
        // reported as unexpected.
        if (Peek().kind != Tok::kRParen) {
          if (Peek().kind == Tok::kEnd) return base::Err("missing closing parenthesis");
          return Unexpected();
        }
        ++pos_;
        return inner;
      }
      default: return Unexpected();
    }
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  Expression::Impl& impl_;
};

const char* OpText(Op op) {
  switch (op) {
    case Op::kEq: return "==";
    case Op::kNe: return "!=";
    case Op::kLt: return "<";
    case Op::kLe: return "<=";
    case Op::kGt: return ">";
    case Op::kGe: return ">=";
    case Op::kAnd: return "&&";
    case Op::kOr: return "||";
    case Op::kNot: return "!";
    case Op::kNeg: return "-";
    default: return "";
  }
}

class Evaluator {
 public:
  Evaluator(const Expression::Impl& impl, const ExprScope& scope) : impl_(impl), scope_(scope) {}

  // Evaluates recursively from node `index`. A parameter or path with no callback in the scope is
  // an evaluation error, not a parse error. Any error from a child is passed up unchanged.
  base::Result<ExprValue> Eval(int index) const {
    const Node& n = impl_.nodes[index];
    switch (n.op) {
      case Op::kLiteral: return n.literal;
      case Op::kParam:
        if (scope_.parameter) return scope_.parameter(n.name);
        return base::Err(base::Sprintf("no parameter '%s' found", n.name));
      case Op::kPath:
        if (scope_.path) return scope_.path(n.operand);
        return base::Err(base::Sprintf("no value for path '%s'", impl_.paths[n.operand]));
      case Op::kNot: {
        auto v = Eval(n.lhs);
        if (!v) return v;
        if (v->kind() != ExprValue::Kind::kBool) return OperandError(n.op, *v);
        return ExprValue::Bool(!v->boolean());
      }
      case Op::kNeg: {
        auto v = Eval(n.lhs);
        if (!v) return v;
        if (v->kind() != ExprValue::Kind::kNumber) return OperandError(n.op, *v);
        return ExprValue::Number(-v->number());
      }
      case Op::kAnd:
      case Op::kOr: {
        auto l = Eval(n.lhs);
        if (!l) return l;
        if (l->kind() != ExprValue::Kind::kBool) return OperandError(n.op, *l);
        // Short-circuit: the right side is not evaluated (nor type-checked) once decided.
        if (n.op == Op::kAnd && !l->boolean()) return ExprValue::Bool(false);
        if (n.op == Op::kOr && l->boolean()) return ExprValue::Bool(true);
        auto r = Eval(n.rhs);
        if (!r) return r;
        if (r->kind() != ExprValue::Kind::kBool) return OperandError(n.op, *r);
        // The left side has not decided the result at this point, so the right side's boolean is
        // the result of both && and ||.
        return ExprValue::Bool(r->boolean());
      }
      default: break;
    }
    // Comparisons always evaluate both sides, left first, so an error on the left is the one
    // reported.
    auto l = Eval(n.lhs);
    if (!l) return l;
    auto r = Eval(n.rhs);
    if (!r) return r;
    // Equality accepts any pair of kinds through Equals. Ordering accepts only two numbers or two
    // strings, so true > false is an error.
    if (n.op == Op::kEq) return ExprValue::Bool(l->Equals(*r));
    if (n.op == Op::kNe) return ExprValue::Bool(!l->Equals(*r));
    int cmp;
    if (l->kind() == ExprValue::Kind::kNumber && r->kind() == ExprValue::Kind::kNumber) {
      cmp = l->number() < r->number() ? -1 : (l->number() > r->number() ? 1 : 0);
      if (l->number() != l->number() || r->number() != r->number()) return ExprValue::Bool(false);  // NaN
    } else if (l->kind() == ExprValue::Kind::kString && r->kind() == ExprValue::Kind::kString) {
      // Strings order byte by byte through std::string::compare: 'abc' < 'abd' is true, and so is
      // 'B' < 'a'.
      cmp = l->string().compare(r->string());
    } else {
      return base::Err(base::Sprintf("cannot compare %s with %s using '%s'", l->TypeName(), r->TypeName(),
                                     OpText(n.op)));
    }
    switch (n.op) {
      case Op::kLt: return ExprValue::Bool(cmp < 0);
      case Op::kLe: return ExprValue::Bool(cmp <= 0);
      case Op::kGt: return ExprValue::Bool(cmp > 0);
      // Only kGe reaches the default, because kEq and kNe returned above and every non-comparison
      // op returned in the first switch.
      default: return ExprValue::Bool(cmp >= 0);
    }
  }

 private:
  // The expected type follows from the operator: number for unary minus, bool for !, && and ||.
  static std::unexpected<base::Error> OperandError(Op op, const ExprValue& v) {
    const char* want = op == Op::kNeg ? "number" : "bool";
    return base::Err(base::Sprintf("value of type %s cannot be used with the operator '%s', it is not a %s",
                                   v.TypeName(), OpText(op), want));
  }

  const Expression::Impl& impl_;
  const ExprScope& scope_;
};

}  // namespace

// Lexing errors are returned before parsing starts. The parser fills Impl, which is then held
// behind a pointer to const that all copies of the Expression share.
base::Result<Expression> Expression::Parse(std::string_view text) {
  auto toks = Lexer(text).Run();
  if (!toks) return std::unexpected(toks.error());
  auto impl = std::make_shared<Impl>();
  Parser parser(std::move(*toks), *impl);
  auto root = parser.Parse();
  if (!root) return std::unexpected(root.error());
  impl->root = *root;
  return Expression(std::move(impl));
}

base::Result<ExprValue> Expression::Evaluate() const { return Evaluate(ExprScope{}); }

base::Result<ExprValue> Expression::Evaluate(const ExprScope& scope) const {
  // A new Evaluator is made for each call and holds only references to the shared Impl and to the
  // caller's scope, so the scope must outlive the call.
  return Evaluator(*impl_, scope).Eval(impl_->root);
}

const std::vector<std::string>& Expression::path_operands() const { return impl_->paths; }

}  // namespace jsonpath
