/*
 * Turns a search criteria text into an expression tree and tests content objects against that
 * tree. Parse checks the length, has Tokenize split the text, and lets CParser build the nodes by
 * recursive descent: Or calls And, And calls Primary, and Primary goes back to Or for parentheses.
 * Matches then walks the finished tree through Evaluate, which reads the object's values with
 * Property. An error at any stage comes back as false or a null node, so no partial tree is kept.
 */
#include "tools/agent/upnp/Search.h"

#include <new>

namespace agent {
namespace upnp {

// The same five names stand in KnownProperty, and Property supplies their values; a name added
// here needs both changed too.
const char kSearchCapabilities[] = "dc:title,upnp:class,@id,@parentID,@refID";

namespace {

// Bounds the recursion through parentheses: 32 levels parse, the 33rd is refused.
const int kMaxNesting = 32;

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through untouched.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A kQuoted text has lost its quotes and escapes, so only the kind tells the value "and" from the
// operator.
struct CToken {
    enum Kind { kWord, kQuoted, kOpen, kClose } kind;
    std::string text;
};

// False on an unclosed quote, or on a backslash in quotes before anything but a quote or a
// backslash.
bool Tokenize(const std::string& text, std::vector<CToken>* tokens) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '(' || c == ')') {
            tokens->push_back({c == '(' ? CToken::kOpen : CToken::kClose, std::string(1, c)});
            ++i;
        } else if (c == '"') {
            std::string value;
            ++i;
            for (;;) {
                if (i >= text.size()) return false;
                if (text[i] == '"') break;
                if (text[i] == '\\') {
                    if (i + 1 >= text.size() || (text[i + 1] != '"' && text[i + 1] != '\\'))
                        return false;
                    // Skips the backslash, so the escaped character is added below without being
                    // taken for the closing quote.
                    ++i;
                }
                value += text[i++];
            }
            ++i;
            tokens->push_back({CToken::kQuoted, value});
        } else {
            // Operators do not end a word: dc:title="x" gives the word dc:title= and a quoted x,
            // which Primary refuses, so spaces are needed before and after the operator.
            const std::size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
                   text[i] != '\n' && text[i] != '(' && text[i] != ')' && text[i] != '"')
                ++i;
            tokens->push_back({CToken::kWord, text.substr(start, i - start)});
        }
    }
    return true;
}

bool KnownProperty(const std::string& name) {
    return name == "dc:title" || name == "upnp:class" || name == "@id" || name == "@parentID" ||
           name == "@refID";
}

class CParser {
public:
    explicit CParser(const std::vector<CToken>& tokens) : m_tokens(tokens) {}

    std::unique_ptr<CSearch::CNode> Whole() {
        std::unique_ptr<CSearch::CNode> node = Or(0);
        // Tokens left over, such as a surplus closing parenthesis, make the whole criteria
        // invalid.
        if (node && m_at != m_tokens.size()) node.reset();
        return node;
    }

private:
    typedef std::unique_ptr<CSearch::CNode> Node;

    // The argument must be in lower case; AND, And and and all match it.
    bool Word(const char* lower) const {
        return m_at < m_tokens.size() && m_tokens[m_at].kind == CToken::kWord &&
               Lower(m_tokens[m_at].text) == lower;
    }

    Node Join(CSearch::CNode::Kind kind, Node left, Node right) {
        Node node(new (std::nothrow) CSearch::CNode);
        // The operands are owned by the parameters, so they are freed here, and the null result
        // ends the caller's loop.
        if (!node) return nullptr;
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    // Binds more loosely than And: a or b and c becomes a or (b and c). Equal operators group to
    // the left.
    Node Or(int depth) {
        Node left = And(depth);
        while (left && Word("or")) {
            ++m_at;
            Node right = And(depth);
            if (!right) return nullptr;
            left = Join(CSearch::CNode::kOr, std::move(left), std::move(right));
        }
        return left;
    }

    Node And(int depth) {
        Node left = Primary(depth);
        while (left && Word("and")) {
            ++m_at;
            Node right = Primary(depth);
            if (!right) return nullptr;
            left = Join(CSearch::CNode::kAnd, std::move(left), std::move(right));
        }
        return left;
    }

    Node Primary(int depth) {
        if (m_at >= m_tokens.size()) return nullptr;
        if (m_tokens[m_at].kind == CToken::kOpen) {
            if (depth >= kMaxNesting) return nullptr;
            ++m_at;
            Node inner = Or(depth + 1);
            if (!inner || m_at >= m_tokens.size() || m_tokens[m_at].kind != CToken::kClose)
                return nullptr;
            ++m_at;
            return inner;
        }
        // A relation takes exactly three tokens: property, operator, value.
        if (m_at + 3 > m_tokens.size()) return nullptr;
        const CToken& property = m_tokens[m_at];
        const CToken& op = m_tokens[m_at + 1];
        const CToken& value = m_tokens[m_at + 2];
        if (property.kind != CToken::kWord || !KnownProperty(property.text) ||
            op.kind != CToken::kWord)
            return nullptr;
        // Unlike "and" and "or", these operators are compared with their case, so "Contains" is
        // refused.
        const std::string name = op.text;
        if (name == "exists") {
            const std::string flag = Lower(value.text);
            if (value.kind != CToken::kWord || (flag != "true" && flag != "false")) return nullptr;
        } else if (name == "=" || name == "!=" || name == "contains" || name == "doesNotContain" ||
                   name == "derivedfrom") {
            if (value.kind != CToken::kQuoted) return nullptr;
        } else {
            return nullptr;
        }
        Node node(new (std::nothrow) CSearch::CNode);
        if (!node) return nullptr;
        node->kind = CSearch::CNode::kRelation;
        node->property = property.text;
        node->op = name;
        // Only "exists" gets here with a word; lowering it lets Evaluate compare with "true"
        // alone.
        node->value = value.kind == CToken::kWord ? Lower(value.text) : value.text;
        m_at += 3;
        return node;
    }

    // A reference, so the token vector must outlive the parser.
    const std::vector<CToken>& m_tokens;
    std::size_t m_at = 0;
};

// The property's value on object, and whether the object has it.
bool Property(const CObject& object, const std::string& name, std::string* value) {
    if (name == "dc:title") {
        *value = object.title;
    } else if (name == "upnp:class") {
        *value = ObjectClass(object);
    } else if (name == "@id") {
        *value = object.id;
    } else if (name == "@parentID") {
        *value = ParentId(object.id);
    } else {
        return false;  // @refID: no object here is a reference
    }
    return true;
}

bool Evaluate(const CSearch::CNode& node, const CObject& object) {
    switch (node.kind) {
        case CSearch::CNode::kAll:
            return true;
        case CSearch::CNode::kAnd:
            return Evaluate(*node.left, object) && Evaluate(*node.right, object);
        case CSearch::CNode::kOr:
            return Evaluate(*node.left, object) || Evaluate(*node.right, object);
        case CSearch::CNode::kRelation:
            break;
    }
    std::string value;
    const bool has = Property(object, node.property, &value);
    // For @refID, which no object has, "exists false" matches and "exists true" does not.
    if (node.op == "exists") return has == (node.value == "true");
    // A missing property satisfies just the negative operators.
    if (!has) return node.op == "!=" || node.op == "doesNotContain";
    // Texts compare without regard to ASCII letter case, as players expect.
    const std::string a = Lower(value), b = Lower(node.value);
    if (node.op == "=") return a == b;
    if (node.op == "!=") return a != b;
    // An empty value is found in every text, so it matches whenever the property is there.
    if (node.op == "contains") return a.find(b) != std::string::npos;
    if (node.op == "doesNotContain") return a.find(b) == std::string::npos;
    // derivedfrom: the class itself or one below it.
    return a.compare(0, b.size(), b) == 0 && (a.size() == b.size() || a[b.size()] == '.');
}

}  // namespace

bool CSearch::Parse(const std::string& criteria) {
    // Dropped first, so after a failed Parse the search matches nothing rather than what the
    // previous criteria did.
    m_root.reset();
    if (criteria.size() > kMaxSearchCriteriaBytes) return false;
    std::vector<CToken> tokens;
    if (!Tokenize(criteria, &tokens)) return false;
    // The asterisk counts only as the sole token; the parser has no rule for it, so "(*)" is
    // refused.
    if (tokens.size() == 1 && tokens[0].kind == CToken::kWord && tokens[0].text == "*") {
        m_root.reset(new (std::nothrow) CNode);
        return m_root != nullptr;
    }
    if (tokens.empty()) return false;
    CParser parser(tokens);
    m_root = parser.Whole();
    return m_root != nullptr;
}

bool CSearch::Matches(const CObject& object) const { return m_root && Evaluate(*m_root, object); }

}  // namespace upnp
}  // namespace agent
