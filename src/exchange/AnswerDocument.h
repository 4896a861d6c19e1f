#pragma once
// The server's JSON answer as one flat document: every value (and every
// member's name) is an 8-byte node in document order. The document keeps the
// answer's own text, and a node only says where its value starts: texts are
// decoded (widened from the code page, escapes resolved) and numbers
// converted when a caller asks for them, which for an answer is its EC and
// EM. Reading checked them whole already.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uSafeObj/Errors.h"

namespace answer {

enum class Kind : std::uint8_t { Number, Text, Boolean, Null, List, Object };

class AnswerDocument;

struct Member;

// A value inside a document, or none. Cheap to copy; valid while its document lives.
class Value {
public:
    Value() = default;
    explicit operator bool() const noexcept { return document_ != nullptr; }
    bool operator==(const Value&) const = default;

    Kind kind() const noexcept;
    long double number() const noexcept;  // Number: the 80-bit value
    bool boolean() const noexcept;        // Boolean
    std::u16string text() const;          // Text, decoded now

    // A list's items and an object's members, in document order (duplicates kept).
    std::vector<Value> items() const;
    std::vector<Member> members() const;

private:
    friend class AnswerDocument;
    friend Value Field(Value value, std::u16string_view name) noexcept;
    Value(const AnswerDocument* document, std::uint32_t index) : document_(document), index_(index) {}

    const AnswerDocument* document_ = nullptr;
    std::uint32_t index_ = 0;
};

struct Member {
    std::u16string name;
    Value value;
};

// Owns the answer's text and the nodes over it; held by an ownership guard
// while an exchange runs. Nodes live in 64 KiB blocks, so a document grows
// without copying and reading touches only the memory it uses.
class AnswerDocument : public TObject {
public:
    // The node kinds: the value kinds, and an object member's name.
    enum class NodeKind : std::uint8_t { Number, Text, Boolean, Null, List, Object, Name };

    // 8 bytes. Number: where its first character is. Text and Name: where its
    // opening quotation mark is. List and Object: the index just past the last
    // node inside. Boolean: 0 or 1.
    struct Node {
        std::uint32_t where;
        NodeKind kind;
        std::uint8_t escaped;  // Text and Name: it holds a backslash escape
        std::uint16_t pad;
    };
    static_assert(sizeof(Node) == 8);

    // Over the code page's bytes, or over UTF-16 text.
    explicit AnswerDocument(std::string bytes) : bytes_(std::move(bytes)), wide_(false) {}
    explicit AnswerDocument(std::u16string text) : units_(std::move(text)), wide_(true) {}
    AnswerDocument(const AnswerDocument&) = delete;
    AnswerDocument& operator=(const AnswerDocument&) = delete;

    Value Root() const noexcept { return Value(this, 0); }

    // The answer's bytes, handed back to the caller; the document is of no
    // further use then.
    std::string TakeBytes() noexcept { return std::move(bytes_); }
    const std::string& Bytes() const noexcept { return bytes_; }
    const std::u16string& Units() const noexcept { return units_; }

    std::uint32_t Size() const noexcept { return size_; }
    const Node& At(std::uint32_t index) const noexcept { return blocks_[index >> kShift][index & kMask]; }
    Node& At(std::uint32_t index) noexcept { return blocks_[index >> kShift][index & kMask]; }
    Node& Append(NodeKind kind, std::uint32_t where)
    {
        if ((size_ & kMask) == 0)
            AddBlock();
        Node& node = blocks_[size_ >> kShift][size_ & kMask];
        ++size_;
        node = Node{where, kind, 0, 0};
        return node;
    }

    // Index just past the value that starts at `index`.
    std::uint32_t End(std::uint32_t index) const noexcept
    {
        const Node& node = At(index);
        return node.kind == NodeKind::List || node.kind == NodeKind::Object ? node.where : index + 1;
    }
    // The text or name at `index`, decoded.
    std::u16string TextOf(std::uint32_t index) const;
    // Whether the name at `index` is exactly `name`, without decoding more than it must.
    bool NameIs(std::uint32_t index, std::u16string_view name) const;
    long double NumberOf(std::uint32_t index) const noexcept;

private:
    static constexpr unsigned kShift = 13;  // 8192 nodes, 64 KiB a block
    static constexpr std::uint32_t kMask = (1u << kShift) - 1;

    void AddBlock();

    std::string bytes_;
    std::u16string units_;
    bool wide_;
    std::vector<std::unique_ptr<Node[]>> blocks_;
    std::uint32_t size_ = 0;
};

}  // namespace answer
