#pragma once
// Switches the C runtime's numbers to Spanish (decimal comma) for the object's lifetime and
// puts the previous setting back afterwards. A machine without the locale fails the test that
// asked for it: such a test would otherwise check nothing. scripts/setup generates it.

#include <clocale>
#include <string>

#include <gtest/gtest.h>

class CommaDecimalCLocale
{
public:
    static constexpr const char *kName = "es_ES.UTF-8";

    CommaDecimalCLocale()
    {
        const char *previous = std::setlocale(LC_NUMERIC, nullptr);
        m_saved = previous ? previous : "C";
        if (!std::setlocale(LC_NUMERIC, kName)) {
            ADD_FAILURE() << "the C locale " << kName << " is not installed (scripts/setup generates it)";
            return;
        }
        const std::lconv *conv = std::localeconv();
        m_switched = conv && conv->decimal_point && std::string(conv->decimal_point) == ",";
        EXPECT_TRUE(m_switched) << kName << " does not write numbers with a decimal comma";
    }
    ~CommaDecimalCLocale() { std::setlocale(LC_NUMERIC, m_saved.c_str()); }
    CommaDecimalCLocale(const CommaDecimalCLocale &) = delete;
    CommaDecimalCLocale &operator=(const CommaDecimalCLocale &) = delete;

    bool Switched() const { return m_switched; }

private:
    std::string m_saved;
    bool m_switched = false;
};
