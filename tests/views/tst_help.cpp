/*
 * Two checks on the built-in help. The first walks a table of contexts, opens each one in the
 * single shared help window and compares the browser's address and document title with the
 * expected ones. The second needs no window: it reads the page files from the :/help resources as
 * raw text and checks their markup, so it also depends on line breaks and exact tags. Both also
 * require that the contents page links to each context page.
 */
#include "TestSupport.h"

#include "app/AboutDlg.h"
#include "app/FileExists.h"
#include "app/MainFrame.h"
#include "app/ModMFCToolBar.h"
#include "app/SessionPropertiesDlg.h"
#include "app/ToolsOptions.h"
#include "app/TsxTraceColorsDlg.h"
#include "comm/ui/ConfigPageAlarms.h"
#include "comm/ui/ConfigPageChannel.h"
#include "comm/ui/ConfigPageGeneral.h"
#include "comm/ui/ConfigPageRecording.h"
#include "comm/ui/ConfigPageScales.h"
#include "comm/ui/DateTimeDlg.h"
#include "comm/ui/DownloadDlg.h"
#include "comm/ui/DownloadProgressDlg.h"
#include "comm/ui/FirmwareUpdateListDlg.h"
#include "report/ui/OptionsAndParamsPropSheet.h"
#include "report/ui/PropPageExceptionLevels.h"
#include "report/ui/ReportPrefPropSheet.h"
#include "report/ui/SelectDataToSave.h"
#include "util/ui/FileDialogs.h"
#include "util/ui/HelpLayer.h"
#include "views/TrendViewZoomTo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextBrowser>

namespace {

// For example, kPage + 142 is 0x2008e, which a failing case shows in its trace as "2008e".
constexpr int kPage = 0x20000;   // the dialogs' contexts: this plus their template id

} // namespace

// Every context the program opens has a page of its own, and the help window shows it.
TEST(HelpPages, EveryContextTheProgramUsesOpensItsOwnPage)
{
    struct Case { int context; const char *title; };
    // Contexts may share a page title: the session parameters, operator and site pages do. The 45
    // contexts other than 0 therefore give 43 different titles, the same number as the page files
    // counted in the second test.
    const Case cases[] = {
        {CMainFrame::SlotHelpContext(ViewSlot::Directory), "El puesto de trabajo"},
        {CMainFrame::SlotHelpContext(ViewSlot::RealtimeLive), "Los datos en tiempo real"},
        {CMainFrame::SlotHelpContext(ViewSlot::RealtimeStatus), "El estado de un instrumento"},
        {CMainFrame::SlotHelpContext(ViewSlot::InstrumentPanel), "La red de instrumentos"},
        {CMainFrame::SlotHelpContext(ViewSlot::OpenSessions), "Mis sesiones abiertas"},
        {CMainFrame::SlotHelpContext(ViewSlot::Session), "Una sesión"},
        {CMainFrame::SlotHelpContext(ViewSlot::RecordedSessions), "Las sesiones guardadas en el instrumento"},
        {CMainFrame::SlotHelpContext(ViewSlot::Trend), "La tendencia"},
        {CMainFrame::SlotHelpContext(ViewSlot::Waveform), "Las formas de onda"},
        {CAboutDlg::kHelpContext, "Acerca del programa"},
        {CTsxTraceColorsDlg::kHelpContext, "Los colores"},
        {CToolsOptions::kHelpContext, "Las opciones"},
        {kPage + CFileExists::IDD, "El archivo ya existe"},
        {CDateTimeDlg::kHelpContext, "La fecha y la hora"},
        {CFirmwareUpdateListDlg::kHelpContext, "La actualización del firmware"},
        {CDownloadDlg::kHelpContext, "Las descargas"},
        {kPage + CConfigPageGeneral::IDD, "Configuración: general"},
        {kPage + CConfigPageRecording::IDD, "Configuración: registro"},
        {kPage + CConfigPageChannel::IDD, "Configuración: escalas"},
        {kPage + CConfigPageAlarms::IDD, "Configuración: alarmas"},
        {kPage + CConfigPageScales::IDD, "Configuración: escalas de los eventos"},
        {kPage + 142, "Agregar un instrumento: tipo de enlace"},
        {kPage + 143, "Agregar un instrumento: USB"},
        {kPage + 144, "Agregar un instrumento: Bluetooth"},
        {kPage + 352, "Agregar un instrumento: conexión"},
        {kPage + 339, "Operación en curso"},
        {kPage + CPropPageSessionParams::IDD, "Las propiedades de la sesión"},
        {CPropPageOperator::HelpContext, "Las propiedades de la sesión"},
        {CPropPageSite::HelpContext, "Las propiedades de la sesión"},
        {CPropPageReport::HelpContext, "El informe de la sesión"},
        {CPropPageExceptionLevels::HelpContext, "Los límites de excepción"},
        {CTemplatesPage::kHelpContext, "Los modelos de informe"},
        {CSelectDataToSave::HelpContext(0), "Crear un informe Word"},
        {CSelectDataToSave::HelpContext(1), "Exportar a una hoja de cálculo"},
        {CSelectDataToSave::HelpContext(2), "Crear un informe Quadrel"},
        {kPage + CZoomTo::IDD, "Ir a un periodo"},
        {CSessionPropertiesDlg::kHelpContext, "La libreta de direcciones"},
        {kHelpOpenSessionFile, "Abrir un archivo de sesión"},
        {kHelpSaveSessionFile, "Guardar una sesión en un archivo"},
        {kHelpSaveReportFile, "Guardar el informe o la hoja de cálculo"},
        {kHelpPictureFile, "Elegir la imagen del informe"},
        {kHelpConfigFile, "Los archivos de configuración"},
        {kHelpPrintPreview, "La vista previa de impresión"},
        {CDownloadProgressDlg::kHelpContext, "La indexación del archivo"},
        {CToolbarCustomizeDlg::kHelpContext, "Personalizar la barra de herramientas"},
        {0, "Ayuda del Panel de control del Tessaro® II"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::number(c.context, 16).toStdString());
        // Context 0 stands for the contents, so it passes here whatever HasHelpPage answers.
        EXPECT_TRUE(c.context == 0 || HasHelpPage(c.context));
        // Fatal, because the window still holds the previous case's page and the lines below would
        // judge that one.
        ASSERT_TRUE(OpenHelpContext(c.context));
        ASSERT_NE(HelpBrowser(), nullptr);
        EXPECT_TRUE(HelpWindow()->isVisible());
        // The address shows which page was asked for; the title below comes from the loaded HTML,
        // so it shows that the right text arrived.
        EXPECT_EQ(HelpBrowser()->source(), HelpContextUrl(c.context));
        EXPECT_EQ(HelpBrowser()->documentTitle(), QString::fromUtf8(c.title));
        // Every page is listed in the contents.
        if (c.context != 0) {
            // A browser of its own, so that the shared window stays on the page under test.
            QTextBrowser contents;
            contents.setSource(HelpContextUrl(0));
            EXPECT_TRUE(contents.toHtml().contains(HelpContextUrl(c.context).fileName()));
        }
    }
    HelpWindow()->close();
    // Deferred deletions wait for an event loop, and none runs between tests. Sending them here,
    // for all receivers, keeps objects released by the close from lasting into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every page says what its window is for, what each of its controls does and what to do when
// something fails, and is listed in the contents. (The screenshot tool checks that a page
// names every control its window shows.)
TEST(HelpPages, EveryPageSaysWhatItIsForItsControlsAndWhatToDoWhenItFails)
{
    // The filter leaves out index.html, and the names come without their folder.
    const QStringList pages = QDir(QStringLiteral(":/help")).entryList({QStringLiteral("context-*.html")}, QDir::Files);
    // Also guards the loop below, which would check nothing if the list were empty. A page added
    // or removed changes this number.
    EXPECT_EQ(pages.size(), 43);   // and the contents page
    QFile index(QStringLiteral(":/help/index.html"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QString contents = QString::fromUtf8(index.readAll());
    // Captures a heading and the list right after it. The dot does not match a line break, so each
    // item must open and close on one line. A heading with an empty list, or with a paragraph
    // before its list, does not match and counts as missing below.
    const QRegularExpression section(QStringLiteral("<h3>([^<]*)</h3>\\s*<ul>((?:\\s*<li>.+</li>)+)\\s*</ul>"));
    for (const QString &name : pages) {
        SCOPED_TRACE(name.toStdString());
        QFile file(QStringLiteral(":/help/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(file.readAll());
        // Without a match the capture is an empty string, which the next check reports.
        const QString title = QRegularExpression(QStringLiteral("<title>([^<]+)</title>")).match(page).captured(1);
        EXPECT_FALSE(title.isEmpty());
        // The heading must repeat the title exactly as written in the source, entities included,
        // with a single line feed before the paragraph.
        EXPECT_TRUE(page.contains(QStringLiteral("<h2>") + title + QStringLiteral("</h2>\n<p>"))) << "no purpose after the title";
        QStringList sections;
        // No increment is needed, since next() moves the iterator on.
        for (auto it = section.globalMatch(page); it.hasNext();) {
            const auto m = it.next();
            sections << m.captured(1);
            EXPECT_GE(m.captured(2).count(QStringLiteral("<li>")), 1) << m.captured(1).toStdString();
        }
        // Order is free and further sections are allowed; on failure the message lists the
        // headings that were found.
        EXPECT_TRUE(sections.contains(QStringLiteral("Si algo falla"))) << sections.join(u'|').toStdString();
        EXPECT_TRUE(sections.contains(QStringLiteral("Los controles"))) << sections.join(u'|').toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("<a href=\"index.html\">")));
        // File name and title must stand in the same link, such as href="context-x.html">Las
        // opciones</a>. Passing both to one arg call keeps a percent sign in a title from being
        // taken for a placeholder.
        EXPECT_TRUE(contents.contains(QStringLiteral("href=\"%1\">%2</a>").arg(name, title))) << title.toStdString();
    }
}
