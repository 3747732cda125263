/*
 * Checks the table of the program's texts and the filling of their placeholders. A list of samples
 * is compared character by character with what LoadResString returns, unknown ids must give an
 * empty text, and a sweep over the id range looks for escapes and tabs left in any entry. The last
 * test covers FormatResString with fitting, missing and surplus values.
 */
#include "TestSupport.h"

#include "res/StringTable.h"
#include "util/ResString.h"

namespace {

struct Sample
{
    unsigned id;
    const char *text; // UTF-8, control characters as they reach the user
};

// Texts taken as they must read on screen: accents, line breaks, format fields, blanks at the ends.
const Sample kSamples[] = {
    {120, "Tessaro II"},
    {134, "Tessaro® II Control Panel"},
    {141, " "},
    {147, "Formato de configuración desconocido ."},
    {201, "Transfiriendo los datos %0.0f%%"},
    {219, "%d%% completado"},
    {363, " (Lleno)"},
    {440, "Parte inferior: %d, parte superior: %d"},
    {601, "No se puede abrir el archivo '%s'."},
    {612, "- - -"},
    {616, "%D días, "},
    {624, "El archivo %s no es compatible con este programa. \nEs compatible con %s."},
    {876, "No se puede abrir el puerto COM%d.\n\nEl puerto COM especificado está siendo usado por otra "
          "aplicación o no está presente en este equipo."},
    {2178, "¿Está seguro de que desea borrar los datos en el dispositivo?\nTodos los datos almacenados en el "
           "dispositivo se perderán."},
    {2362, "Se ha identificado el instrumento.\n\nPara finalizar la instalación y utilizar su instrumento, "
           "haga clic en \"Terminar\"."},
    {2412, "días"},
    {6018, "La duración máxima posible de registro es de %u hora(s)"},
    {128, "Panel de configuración del Tessaro® II\n\nsnx\n\n\nTsr/III.Documento\nTsr/III.Documento"},
    {32792, "Exportar a DOCX\nCrear DOCX"},
};

TEST(StringTable, SamplesLoadExactly)
{
    for (const Sample &s : kSamples) {
        EXPECT_TRUE(StringTable::Has(s.id)) << s.id;
        // Compared without trimming, so blanks at the ends count: 141 is a single blank and 363
        // starts with one.
        EXPECT_EQ(LoadResString(s.id), QString::fromUtf8(s.text)) << s.id;
    }
}

TEST(StringTable, UnknownIdsAreEmpty)
{
    // Besides gaps between used ids, this takes 0, the largest 16-bit value and one too big for a
    // signed int.
    for (unsigned id : {0u, 1u, 98u, 99u, 348u, 9999u, 65535u, 4000000000u}) {
        EXPECT_FALSE(StringTable::Has(id)) << id;
        EXPECT_TRUE(LoadResString(id).isEmpty()) << id;
    }
}

TEST(StringTable, NoTextKeepsAnEscapeOrATab)
{
    // Every escape of the file must have become its control character.
    for (unsigned id = 0; id < 70000; ++id) {
        if (!StringTable::Has(id))
            continue;
        const QString t = StringTable::Text(id);
        // Looks for a backslash followed by the letter n, two characters; a real line break is
        // allowed.
        EXPECT_FALSE(t.contains(QLatin1String("\\n"))) << id;
        EXPECT_FALSE(t.contains(u'\t')) << id;
        // An id that Has accepts must have a text, since an empty one could not be told from an
        // unknown id.
        EXPECT_FALSE(t.isEmpty()) << id;
    }
}

TEST(StringTable, FormattedTextsFillPlaceholdersInOrderAndOnlyOnce)
{
    // 624 has two placeholders; a value holding "%s" itself must stay as it is.
    EXPECT_EQ(FormatResString(624, {QStringLiteral("a%s.snx"), QStringLiteral("Quadrel")}),
              QStringLiteral("El archivo a%s.snx no es compatible con este programa. \nEs compatible con Quadrel."));
    // A placeholder without a value becomes empty, and a value without a placeholder is ignored,
    // as in 2412 below.
    EXPECT_EQ(FormatResString(601, {}), QStringLiteral("No se puede abrir el archivo ''."));
    EXPECT_EQ(FormatResString(2412, {QStringLiteral("x")}), QStringLiteral("días"));
}

} // namespace
