#pragma once
// Local time, read by the log writer; tests give their own.

#include <ctime>

class IClock {
public:
    virtual ~IClock() = default;
    virtual std::tm Now() = 0;
};

class SystemClock : public IClock {
public:
    std::tm Now() override;
};
