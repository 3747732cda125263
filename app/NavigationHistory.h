#pragma once
// The tree's navigation history: the items the user selected, in order, with the display state
// the shown view had at each, for View > Anterior and View > Siguiente. Only the steps are kept
// here; the tree selects the items and hands the states to its views.

#include <vector>

class QTreeWidgetItem;

// The part of a step that a view saves: the trend view's display mode.
struct ViewState
{
    bool saved = false;
    int displayMode = 0;
};

struct NavigationDataType
{
    QTreeWidgetItem *item = nullptr;
    ViewState viewState;
};

class CNavigationHistory
{
public:
    static constexpr int kGrowBy = 100;

    CNavigationHistory();

    // Steps up to and including the current one; valid steps.
    int Position() const { return m_position; }
    int Count() const { return m_count; }
    bool CanGoBack() const { return m_position > 1; }
    bool CanGoForward() const { return m_position < m_count; }
    const NavigationDataType &Step(int index) const { return m_steps[std::size_t(index)]; }

    // A new current step after the current one; the steps ahead are given up. Nothing when
    // the current step already holds the item (false).
    bool Record(QTreeWidgetItem *item, const ViewState &state);
    // A new current step whatever the current one holds.
    void Push(const NavigationDataType &step) { StoreAtPosition(step); }
    // The step before the current one becomes current and is returned; null when there is none.
    const NavigationDataType *Back();
    // The step after the current one becomes current and is returned; null when there is none.
    const NavigationDataType *Forward();
    // The current step, null before the first.
    NavigationDataType *Current();
    const ViewState *CurrentState() const;
    // Every step of the item goes; the position moves back by those before it.
    void Remove(const QTreeWidgetItem *item);
    void Clear();

private:
    void StoreAtPosition(const NavigationDataType &step);

    std::vector<NavigationDataType> m_steps;
    int m_position = 0;
    int m_count = 0;
};
