#pragma once
// Edits a caller's list of colours, one row per colour: a palette of 8 columns, the full colour
// dialog ("Más colores...") and the entry's own default ("Por defecto").

#include <QDialog>
#include <QString>
#include <QToolButton>
#include <QtGlobal>

#include <vector>

class QTreeWidget;

// One colour to edit (owned by the caller).
struct ColorChangeInfo
{
    quint32 *target = nullptr;   // COLORREF read at start, written on OK
    quint32 defaultColor = 0;    // the colour of the automatic button
    QString name;                // the property's name and description
};

// The colour cell of one row. Automatic (the entry's default) is kAutomatic.
class CColorPropertyButton : public QToolButton
{
    Q_OBJECT
public:
    static constexpr quint32 kAutomatic = 0xFFFFFFFF;
    static constexpr int kColumns = 8;

    CColorPropertyButton(quint32 color, quint32 automaticColor, QWidget *parent = nullptr);

    quint32 GetColor() const { return m_color; }
    void SetColor(quint32 colorref);
    // The "Por defecto" button of the menu.
    void ChooseAutomatic() { SetColor(kAutomatic); }
    // "Más colores...": the full colour dialog.
    void ChooseOtherColor();
    static const std::vector<quint32> &Palette();

private:
    void UpdateFace();
    quint32 m_color;
    quint32 m_automatic;
};

class CTsxTraceColorsDlg : public QDialog
{
    Q_OBJECT
public:
    enum : int { IDD = 323, IDC_GRID = 1019 };
    static constexpr int kHelpContext = 0x20000 + IDD;

    explicit CTsxTraceColorsDlg(std::vector<ColorChangeInfo> *colors, QWidget *parent = nullptr);

    int DoModal();
    bool OnInitDialog();
    void OnOK();

    QTreeWidget *Grid() const { return m_grid; }
    const std::vector<CColorPropertyButton *> &Properties() const { return m_properties; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QTreeWidget *m_grid;
    std::vector<ColorChangeInfo> *m_colors;
    std::vector<CColorPropertyButton *> m_properties;
    bool m_initialised = false;
};
