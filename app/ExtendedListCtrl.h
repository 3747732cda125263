#pragma once
// The views' plain printable list, and the list with item check boxes whose first column header
// carries a check-all box of three states.

#include "app/ListCtrl.h"

#include <QHeaderView>
#include <QPixmap>

#include <vector>

class CExtendedListCtrl : public CPrintableListCtrl
{
    Q_OBJECT
public:
    explicit CExtendedListCtrl(QWidget *parent = nullptr);

    // Prints one page (1-based): titles with a rule under them, then the page's rows; returns
    // the y below the last row, 0 when there is nothing of the table on the page.
    virtual int PrintPage(QPainter &painter, unsigned page);
    void PrintHeader(QPainter &painter, int y, unsigned firstColumn, unsigned lastColumn) override;
    void PrintRow(QPainter &painter, int row, int y, unsigned firstColumn, unsigned lastColumn) override;
};

// The header of a check list. Its first section shows the check-all box; a click on it cycles
// none -> all -> the user's own mixture (while one is saved) -> none.
class CCheckHeadCtrl : public QHeaderView
{
    Q_OBJECT
public:
    // Images of the first section.
    enum Image : int { kNone = -1, kEmptyList = 0, kUnchecked = 1, kChecked = 2, kMixed = 3 };

    explicit CCheckHeadCtrl(QWidget *parent = nullptr);

    int GetImage() const { return m_image; }
    void SetImage(int image);
    bool IsBusy() const { return m_busy; }
    // The saved mixed selection: row * 2 + 1 for a checked row, row * 2 for an unchecked one.
    const std::vector<int> &SavedSelection() const { return m_saved; }
    std::vector<int> &SavedSelection() { return m_saved; }

    // The click on the first section.
    void OnItemClick(int section);

    // The pictures of the four images, 16 x 16.
    static QPixmap CheckImage(int image);

private:
    bool m_busy = false;
    int m_image = kNone;
    std::vector<int> m_saved;
};

class CCheckListCtrl : public CExtendedListCtrl
{
    Q_OBJECT
public:
    explicit CCheckListCtrl(QWidget *parent = nullptr);
    ~CCheckListCtrl() override;

    // Gives the first column its check-all box, once: true when it is set up (also when it was
    // before), false while the list has no column yet (call again after inserting columns).
    bool InitHeaderCheckBox();
    bool IsHeaderInitialised() const { return m_initialised; }
    CCheckHeadCtrl *HeaderCtrl() const { return m_header; }

    // A row's check changed: the header box follows.
    void OnItemChanged();

private:
    bool m_initialised = false;
    CCheckHeadCtrl *m_header;
};
