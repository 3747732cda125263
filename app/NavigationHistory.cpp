#include "app/NavigationHistory.h"

CNavigationHistory::CNavigationHistory() { m_steps.reserve(kGrowBy); }

void CNavigationHistory::StoreAtPosition(const NavigationDataType &step)
{
    if (m_position >= int(m_steps.size())) {
        if (m_steps.size() == m_steps.capacity())
            m_steps.reserve(m_steps.capacity() + kGrowBy);
        m_steps.resize(std::size_t(m_position) + 1);
    }
    m_steps[std::size_t(m_position)] = step;
    ++m_position;
    m_count = m_position;
}

bool CNavigationHistory::Record(QTreeWidgetItem *item, const ViewState &state)
{
    if (m_position > 0 && m_steps[std::size_t(m_position - 1)].item == item)
        return false;
    StoreAtPosition(NavigationDataType{item, state});
    return true;
}

const NavigationDataType *CNavigationHistory::Back()
{
    if (m_position <= 1)
        return nullptr;
    --m_position;
    return &m_steps[std::size_t(m_position - 1)];
}

const NavigationDataType *CNavigationHistory::Forward()
{
    if (m_position >= m_count)
        return nullptr;
    ++m_position;
    return &m_steps[std::size_t(m_position - 1)];
}

NavigationDataType *CNavigationHistory::Current()
{
    return m_position > 0 ? &m_steps[std::size_t(m_position - 1)] : nullptr;
}

const ViewState *CNavigationHistory::CurrentState() const
{
    return m_position > 0 ? &m_steps[std::size_t(m_position - 1)].viewState : nullptr;
}

void CNavigationHistory::Remove(const QTreeWidgetItem *item)
{
    for (int i = m_count - 1; i >= 0; --i) {
        if (m_steps[std::size_t(i)].item != item)
            continue;
        m_steps.erase(m_steps.begin() + i);
        --m_count;
        if (i < m_position)
            --m_position;
    }
}

void CNavigationHistory::Clear()
{
    m_steps.clear();
    m_position = 0;
    m_count = 0;
}
