#pragma once
// The server's JSON answer as one flat document: every value is a 16-byte
// node in document order, all texts and names share one UTF-16 arena, and
// numbers (80-bit) sit inside their nodes. A document is a handful of
// allocations however many values it holds.

#include <cstdint>
#include <cstring>
#include <memory>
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
    long double number() const noexcept;   // Number
    bool boolean() const noexcept;         // Boolean
    std::u16string_view text() const noexcept;  // Text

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
    std::u16string_view name;
    Value value;
};

// Owns the whole tree; held by an ownership guard while an exchange runs.
// Nodes live in 64 KiB blocks and texts in 64 KiB text blocks, so a document
// grows without copying and reading it touches only the memory it uses.
class AnswerDocument : public TObject {
public:
    // The node kinds: the value kinds, and an object member's name.
    enum class NodeKind : std::uint8_t { Number, Text, Boolean, Null, List, Object, Name };

    // Texts of up to this many code units (most names) sit inside their node.
    static constexpr std::size_t kInlineText = 6;

    // 16 bytes. Text and Name: where the text is and its length, or, when
    // `inlineLength` is not 0, the text itself (its length is inlineLength - 1).
    // List and Object: the index just past the last node inside, and the
    // number of items or members. Number: the 80-bit value. Boolean: 0 or 1 in `end`.
    struct Node {
        NodeKind kind;
        std::uint8_t inlineLength;
        std::uint8_t pad[2];
        union {
            char16_t inlineText[kInlineText];
            struct __attribute__((packed)) {
                const char16_t* data;
                std::uint32_t length;
            } text;
            struct {
                std::uint32_t end;
                std::uint32_t count;
            } container;
            unsigned char number[12];
        };
    };
    static_assert(sizeof(Node) == 16);

    AnswerDocument() = default;
    AnswerDocument(const AnswerDocument&) = delete;
    AnswerDocument& operator=(const AnswerDocument&) = delete;

    Value Root() const noexcept { return Value(this, 0); }

    std::uint32_t Size() const noexcept { return size_; }
    const Node& At(std::uint32_t index) const noexcept { return blocks_[index >> kShift][index & kMask]; }
    Node& At(std::uint32_t index) noexcept { return blocks_[index >> kShift][index & kMask]; }
    // A new zeroed node at the end.
    Node& Append();

    // Index just past the value that starts at `index`.
    std::uint32_t End(std::uint32_t index) const noexcept
    {
        const Node& node = At(index);
        return node.kind == NodeKind::List || node.kind == NodeKind::Object ? node.container.end : index + 1;
    }
    std::u16string_view TextOf(std::uint32_t index) const noexcept
    {
        const Node& node = At(index);
        if (node.inlineLength)
            return {node.inlineText, static_cast<std::size_t>(node.inlineLength - 1)};
        return {node.text.data, node.text.length};
    }

    // Texts are built in place: begun, appended to, then finished.
    void BeginText() noexcept { textLength_ = 0; }
    void AppendText(const char16_t* data, std::size_t length)
    {
        if (length > static_cast<std::size_t>(textEnd_ - textStart_) - textLength_)
            MoveText(length);
        char16_t* to = textStart_ + textLength_;
        if (length <= 8) {
            for (std::size_t i = 0; i < length; ++i)
                to[i] = data[i];
        } else {
            std::memcpy(to, data, length * sizeof(char16_t));
        }
        textLength_ += length;
    }
    void AppendText(char16_t c) { AppendText(&c, 1); }
    // The text begun last, as built so far.
    std::u16string_view PendingText() const noexcept { return {textStart_ ? textStart_ : u"", textLength_}; }
    // Keeps the pending text where it lies, or gives its space back (when
    // it went into its node instead).
    void FinishText(bool keep) noexcept;

private:
    static constexpr unsigned kShift = 12;  // 4096 nodes, 64 KiB a block
    static constexpr std::uint32_t kMask = (1u << kShift) - 1;
    static constexpr std::size_t kTextBlock = 32 * 1024;  // code units, 64 KiB

    std::vector<std::unique_ptr<Node[]>> blocks_;
    std::uint32_t size_ = 0;

    // Moves the text begun so far to a block that also fits `more` code units.
    void MoveText(std::size_t more);

    std::vector<std::unique_ptr<char16_t[]>> textBlocks_;
    char16_t* textStart_ = nullptr;  // the text being built
    char16_t* textEnd_ = nullptr;    // end of its block
    std::size_t textLength_ = 0;
};

}  // namespace answer
