#pragma once
// The report-template sheet: a page for the Word templates ("*.docx") and one for the suite
// report templates ("*.qdt"), each listing the templates of the product folder, marking the
// default with " (*)", writing a new default straight into the shared profile, and keeping a
// comment file (".qtc", UTF-16LE, beside the template) with every template.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QWidget>

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

class CTemplatesPage : public QWidget
{
    Q_OBJECT
public:
    enum : int {
        IDD = 141,
        IDC_TEMPLATE_LIST = 1246,
        IDC_SAVE = 1249,
        IDC_SELECT = 1251,
        IDC_RESET = 1252,
        IDC_COMMENTS = 1068,
    };
    static constexpr int kHelpContext = 131213;

    // The page's window exists from construction; it reads the profile and the folder only
    // when first shown (OnInitDialog).
    ~CTemplatesPage() override;

    bool OnInitDialog();
    bool IsInitialised() const { return m_initialised; }
    // Refills the list; the default's row, -1 when it is not listed.
    int FillTemplateList(const QString &folder);
    void LoadComments(int row);
    void SaveComments(int row);
    void OnSelChangeTemplateList();
    void OnSaveComments();
    void OnSelectTemplate();
    void OnResetTemplate();
    // The closing check: offers to save changed comments (Yes/No).
    void OnDestroy();

    const QString &Caption() const { return m_caption; }
    const QString &TemplateFolder() const { return m_templateFolder; }
    const QString &DefaultTemplate() const { return m_defaultTemplate; }
    const QStringList &TemplateNames() const { return m_templateNames; }
    int LoadedRow() const { return m_loadedRow; }
    const QString &SavedComments() const { return m_savedComments; }

    QListWidget *TemplateList() const { return m_list; }
    QPlainTextEdit *CommentsEdit() const { return m_commentsEdit; }
    QPushButton *SaveButton() const { return m_save; }
    QPushButton *SelectButton() const { return m_select; }
    QPushButton *ResetButton() const { return m_reset; }

protected:
    CTemplatesPage(const QString &caption, const QString &pattern, const QString &profileEntry, QWidget *parent);
    // The default template when the page opens.
    virtual QString InitialDefault() const = 0;
    void showEvent(QShowEvent *event) override;
    const QString &ProfileEntry() const { return m_profileEntry; }

private:
    void ReadControls();
    void WriteControls();
    void SelectRow(int row);
    void WriteDefault(const QString &name);

    QString m_caption;
    QString m_pattern;
    QString m_profileEntry;
    QStringList m_templateNames;
    QString m_templateFolder;
    QString m_defaultTemplate;
    QString m_savedComments;
    int m_loadedRow = -1;
    QString m_comments;
    bool m_initialised = false;
    bool m_updating = false;

    QListWidget *m_list = nullptr;
    QPushButton *m_save = nullptr;
    QPlainTextEdit *m_commentsEdit = nullptr;
    QPushButton *m_select = nullptr;
    QPushButton *m_reset = nullptr;
};

// Suite report templates: default = the document's default suite template; writes
// InstTsr\DefaultTemplate.
class CTemplatesDlg : public CTemplatesPage
{
    Q_OBJECT
public:
    // currentDefault: the document's current default suite template file name.
    explicit CTemplatesDlg(const QString &currentDefault = QString(), QWidget *parent = nullptr);

protected:
    QString InitialDefault() const override { return m_currentDefault; }

private:
    QString m_currentDefault;
};

// Word templates: default = InstTsr\DefaultDocxTemplate as stored; writes it.
class CTemplatesDocxDlg : public CTemplatesPage
{
    Q_OBJECT
public:
    explicit CTemplatesDocxDlg(QWidget *parent = nullptr);

protected:
    QString InitialDefault() const override;
};

class CReportPrefPropSheet : public QDialog
{
    Q_OBJECT
public:
    // Caption message 379, no Apply button; pages are added by the caller.
    explicit CReportPrefPropSheet(QWidget *parent = nullptr, const QString &currentSuiteDefault = QString());
    ~CReportPrefPropSheet() override;

    CTemplatesDlg &SuitePage() { return *m_suite; }
    CTemplatesDocxDlg &WordPage() { return *m_word; }
    void AddPage(CTemplatesPage *page);
    QTabWidget *Tabs() const { return m_tabs; }

    // IDOK or IDCANCEL; every shown page runs its closing check first.
    int DoModal();
    void done(int result) override;

private:
    CTemplatesDlg *m_suite;
    CTemplatesDocxDlg *m_word;
    QTabWidget *m_tabs;
    bool m_closed = false;
};
