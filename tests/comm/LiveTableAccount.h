#pragma once
// What the logger simulator's live tables held, kept beside the program by the tests: every
// point with the time and the place in its table the logger gave it.

#include "data/InstConfig.h"
#include "data/RegisterMap.h"
#include "tools/loggersim/LoggerSim.h"

#include <cstdint>
#include <vector>

namespace instcomm_test {

// The logger's own account of its live tables, read from the header the program reads next:
// each table's first-record time (seconds and 1/65536 s) and the records it held by then.
class LiveTableAccount
{
public:
    struct Table
    {
        std::int64_t first = 0; // seconds, as a CTime holds them
        uint16_t fraction = 0;  // 1/65536 s
        int taken = 0;
    };
    struct Point
    {
        double time = 0.0; // seconds from the first table's first record
        int record = 0;    // the record's place in its table
    };

    explicit LiveTableAccount(LoggerSim::CLoggerSim &sim) : m_Sim(sim) {}

    void Note()
    {
        namespace RM = RegisterMap;
        const std::vector<uint16_t> h = m_Sim.Registers(LoggerSim::kLive1, RM::Live::HeaderLength);
        const std::int64_t first =
            CInstConfig::LoggerEpoch() + int32_t(RM::Join32(h[RM::Live::FirstTimeHigh], h[RM::Live::FirstTimeLow]));
        const uint16_t fraction = h[RM::Live::FirstFraction];
        const int count = h[RM::Live::RecordCount];
        m_Period = double(RM::Join32(h[RM::Live::PeriodHigh], h[RM::Live::PeriodLow])) +
                   h[RM::Live::PeriodFraction] / 65536.0;
        if (!m_HaveBase) {
            m_Base = first;
            m_HaveBase = true;
        }
        if (m_Tables.empty() || m_Tables.back().first != first || m_Tables.back().fraction != fraction ||
            count < m_Tables.back().taken)
            m_Tables.push_back({first, fraction, 0});
        m_Tables.back().taken = count;
    }
    // The series were emptied: what the logger served before is gone from them.
    void Forget() { m_Tables.clear(); }

    std::vector<Point> Served() const
    {
        std::vector<Point> out;
        for (const Table &t : m_Tables)
            for (int r = 0; r < t.taken; ++r)
                out.push_back({double(t.first - m_Base) + t.fraction / 65536.0 + r * m_Period, r});
        return out;
    }
    const std::vector<Table> &Tables() const { return m_Tables; }
    double Period() const { return m_Period; }
    double Seconds(const CTime &t, double fraction) const { return double(t.GetTime() - m_Base) + fraction; }

private:
    LoggerSim::CLoggerSim &m_Sim;
    std::vector<Table> m_Tables;
    std::int64_t m_Base = 0;
    bool m_HaveBase = false;
    double m_Period = 0.0;
};

} // namespace instcomm_test
