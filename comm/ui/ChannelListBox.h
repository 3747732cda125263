#pragma once
// The channel list of the Recording, Channel scales and Alarms pages. Its lines are the sheet's
// tab-separated texts ("\t1\tI1 200A\t(REC)"); the list shows their fields as columns under
// the headings "Canal" and "Función", each column as wide as its widest field, and never
// grows narrower than its columns.

#include <QListWidget>

#include <array>

class QHeaderView;
class QStandardItemModel;

class CChannelListBox : public QListWidget
{
public:
    static constexpr int kColumns = 3;

    explicit CChannelListBox(QWidget *parent = nullptr);
    ~CChannelListBox() override;

    // The fields of a line: the text after each tab, the part before the first tab dropped
    // when it is empty.
    static QStringList Fields(const QString &line);

    int ColumnWidth(int column) const;
    int ColumnOffset(int column) const;
    QHeaderView *Header() const { return m_header; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void updateGeometries() override;
    void changeEvent(QEvent *event) override;

private:
    void UpdateColumns();
    int ColumnsWidth() const;
    int ChromeWidth() const;
    int HeaderHeight() const;

    QHeaderView *m_header = nullptr;
    QStandardItemModel *m_headings = nullptr;
    std::array<int, kColumns> m_widths{};
};
