#pragma once
// The server's JSON answer as a tree of values.

#include <string>
#include <vector>

#include "uSafeObj/Errors.h"

namespace answer {

enum class Kind { Number, Text, Boolean, Null, List, Object };

struct Member;

struct Value {
    Kind kind = Kind::Null;
    long double number = 0;  // 80-bit on x86-64; integers and fractions alike
    bool boolean = false;
    std::u16string text;
    std::vector<Value> items;     // List, in document order
    std::vector<Member> members;  // Object, in document order, duplicates kept
};

struct Member {
    std::u16string name;
    Value value;
};

// Owns the whole tree; held by an ownership guard while an exchange runs.
class AnswerDocument : public TObject {
public:
    Value root;
};

}  // namespace answer
