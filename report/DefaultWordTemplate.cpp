#include "report/DefaultWordTemplate.h"

#include "report/Zip.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <utility>
#include <vector>

namespace {

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kMain[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

QByteArray Paragraph(const char *text, const char *style = nullptr)
{
    QByteArray p = "<w:p>";
    if (style)
        p += QByteArray("<w:pPr><w:pStyle w:val=\"") + style + "\"/></w:pPr>";
    p += QByteArray("<w:r><w:t>") + text + "</w:t></w:r></w:p>";
    return p;
}

// The caption's key, then the value's keys, in one text: the filler puts a blank before a
// value that opens a text of its own.
QByteArray Field(const char *captionKey, const char *valueKeys)
{
    return QByteArray("<w:p><w:r><w:t xml:space=\"preserve\">{") + captionKey + "}: " + valueKeys + "</w:t></w:r></w:p>";
}

QByteArray Document()
{
    QByteArray body;
    body += Paragraph("Informe de la sesión", "Title");
    body += Paragraph("{Session_Name}", "Subtitle");
    body += Paragraph("{Title_Session_Info}", "Heading1");
    body += Field("Title_Session", "{Session_Name}");
    body += Field("Title_Location", "{Location}");
    body += Field("Title_Inst_Name", "{Inst_Name}");
    body += Field("Title_Inst_Model", "{Inst_Model}");
    body += Field("Title_Inst_Serial", "{Inst_SN}");
    body += Field("Title_Session_Start_Time", "{Session_Start_Date} {Session_Start_Time}");
    body += Field("Title_Session_End_Time", "{Session_End_Date} {Session_End_Time}");
    body += Field("Title_Period_Start_Time", "{Period_Start_Date} {Period_Start_Time}");
    body += Field("Title_Period_End_Time", "{Period_End_Date} {Period_End_Time}");
    body += Paragraph("{Title_Operator}", "Heading1");
    body += Field("Title_Operator", "{Op_Operator}");
    body += Field("Title_Company", "{Op_Company}");
    body += Field("Title_Address", "{Op_Address1} {Op_Address2} {Op_Zip} {Op_City} {Op_State}");
    body += Field("Title_Phone", "{Op_Phone}");
    body += Field("Title_Fax", "{Op_Fax}");
    body += Field("Title_Email", "{Op_Email}");
    body += Paragraph("{Title_Site}", "Heading1");
    body += Field("Title_Site", "{Si_Site}");
    body += Field("Title_Contact", "{Si_Contact}");
    body += Field("Title_Address", "{Si_Address1} {Si_Address2} {Si_Zip} {Si_City} {Si_State}");
    body += Field("Title_Phone", "{Si_Phone}");
    body += Field("Title_Fax", "{Si_Fax}");
    body += Field("Title_Email", "{Si_Email}");
    body += Field("Title_Comments", "{Si_Comments}");
    body += Paragraph("Canales", "Heading1");
    body += Paragraph("{Channel_Info_Table}");
    body += Paragraph("Gráfico", "Heading1");
    body += Paragraph("{Graph}");
    body += Paragraph("{User_Picture}");
    body += Paragraph("Medidas", "Heading1");
    body += Paragraph("{Measurement_Table}");
    // A4, 2 cm margins: the chart (1900 px at 3000 EMU) fits the text width.
    body += "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1134\" w:right=\"1134\" "
            "w:bottom=\"1134\" w:left=\"1134\" w:header=\"567\" w:footer=\"567\" w:gutter=\"0\"/></w:sectPr>";
    return QByteArray(kXmlHead) + "<w:document xmlns:w=\"" + kMain +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" + body +
           "</w:body></w:document>\n";
}

QByteArray Style(const char *type, const char *id, const char *name, const QByteArray &properties)
{
    return QByteArray("<w:style w:type=\"") + type + "\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/>" +
           (QByteArray(id) == "Normal" ? QByteArray("<w:qFormat/>") : QByteArray("<w:basedOn w:val=\"Normal\"/><w:qFormat/>")) +
           properties + "</w:style>";
}

QByteArray Styles()
{
    QByteArray s = QByteArray(kXmlHead) + "<w:styles xmlns:w=\"" + kMain + "\">";
    s += "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Liberation Sans\" w:hAnsi=\"Liberation Sans\" "
         "w:cs=\"Liberation Sans\"/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/><w:lang w:val=\"es-ES\"/></w:rPr>"
         "</w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"60\"/></w:pPr></w:pPrDefault></w:docDefaults>";
    s += Style("paragraph", "Normal", "Normal", {});
    s += Style("paragraph", "Title", "Title",
               "<w:pPr><w:spacing w:after=\"120\"/></w:pPr><w:rPr><w:b/><w:color w:val=\"1F3864\"/><w:sz w:val=\"44\"/></w:rPr>");
    s += Style("paragraph", "Subtitle", "Subtitle",
               "<w:pPr><w:spacing w:after=\"240\"/></w:pPr><w:rPr><w:color w:val=\"404040\"/><w:sz w:val=\"28\"/></w:rPr>");
    s += Style("paragraph", "Heading1", "heading 1",
               "<w:pPr><w:keepNext/><w:spacing w:before=\"240\" w:after=\"80\"/><w:outlineLvl w:val=\"0\"/>"
               "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"1\" w:color=\"1F3864\"/></w:pBdr></w:pPr>"
               "<w:rPr><w:b/><w:color w:val=\"1F3864\"/><w:sz w:val=\"26\"/></w:rPr>");
    // The style the report's tables name.
    s += "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:tblPr><w:tblBorders>";
    for (const char *edge : {"top", "left", "bottom", "right", "insideH", "insideV"})
        s += QByteArray("<w:") + edge + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>";
    s += "</w:tblBorders><w:tblCellMar><w:left w:w=\"80\" w:type=\"dxa\"/><w:right w:w=\"80\" w:type=\"dxa\"/>"
         "</w:tblCellMar></w:tblPr></w:style>";
    s += "</w:styles>\n";
    return s;
}

std::vector<std::pair<QString, QByteArray>> Parts()
{
    const QByteArray types =
        QByteArray(kXmlHead) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
        "</Types>\n";
    const QByteArray packageRels =
        QByteArray(kXmlHead) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"word/document.xml\"/></Relationships>\n";
    const QByteArray documentRels =
        QByteArray(kXmlHead) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/></Relationships>\n";
    return {
        {QStringLiteral("[Content_Types].xml"), types},
        {QStringLiteral("_rels/.rels"), packageRels},
        {QStringLiteral("word/document.xml"), Document()},
        {QStringLiteral("word/styles.xml"), Styles()},
        {QStringLiteral("word/_rels/document.xml.rels"), documentRels},
    };
}

} // namespace

bool WriteDefaultWordTemplate(const QString &path)
{
    if (QFileInfo::exists(path))
        return false;
    CZip zip;
    if (!zip.Open(path, CZip::ModeWrite))
        return false;
    for (const auto &[name, data] : Parts()) {
        if (!zip.OpenEntry(name) || zip.WriteEntry(data.constData(), int(data.size())) != int(data.size()) ||
            !zip.CloseEntry()) {
            zip.Discard();
            QFile::remove(path);
            return false;
        }
    }
    if (!zip.Close()) {
        QFile::remove(path);
        return false;
    }
    return true;
}
