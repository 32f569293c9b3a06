/*
 * Exercises ProfileFile, a reader and writer for sectioned key=value settings files. Each test
 * fills a fresh temporary file, reads or writes keys through ProfileFile, calls save(), and
 * compares either the bytes on disk or the values read back. The data-driven tests pair a _data
 * function that builds rows with a body that fetches them. The cases cover text, integer, boolean,
 * colour and date-time conversion; edits that keep unrelated lines byte for byte; and save errors
 * returned as text. They also cover files that cannot be read, where loadSettings,
 * checkSettingRanges and saveSettings must still give in-range settings and must not replace the
 * file.
 */
#include "base/appsettings.h"
#include "base/datetimevalue.h"
#include "base/profilefile.h"
#include "base/settingsranges.h"
#include "support/nativetext.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <time.h>

namespace {

using SettingsEdit = std::function<void(AppSettings&)>;

} // namespace

// Registering the std::function type lets it sit in a QTest data column and come back through
// QFETCH, so each hostileFiles row can carry a function that turns default settings into the
// expected ones.
Q_DECLARE_METATYPE(SettingsEdit)

class TestProfileFile : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this before every test function, so each test starts with its own empty folder
    // and a path where no file exists yet.
    void init();

    void writes_data();
    void writes();
    void readOnlyPassLeavesNoFile();
    void readsFindTheFirstMatchAnyCase();

    void textRead_data();
    void textRead();
    void textRoundTrip_data();
    void textRoundTrip();

    void integer_data();
    void integer();
    void boolean_data();
    void boolean();

    void colorText_data();
    void colorText();
    void colorRead_data();
    void colorRead();

    void dateTimeText_data();
    void dateTimeText();
    void dateTimeText_timeTheLocalClockSkips();
    void dateTimeUnreadable_data();
    void dateTimeUnreadable();
    void dateTimeThroughFile();

    void saveFailureNamesFile();
    void readOnlyFolder();
    void unreadableFileIsNotReplaced();
    void hostileFiles_data();
    void hostileFiles();

private:
    // A file holding one key "[S] K=<raw>".
    ProfileFile fileWithValue(const QByteArray& raw);

    // Owns the temporary folder; replacing it in init destroys the previous test's QTemporaryDir,
    // which removes that folder and everything written in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Full path of the settings file inside m_dir; nothing is created there until a test writes
    // it.
    QString m_path;
};

void TestProfileFile::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    // If the temporary folder cannot be made, the current test fails here instead of writing into
    // an unknown place.
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("kdm.ini"));
}

ProfileFile TestProfileFile::fileWithValue(const QByteArray& raw) {
    // The file is written before the ProfileFile is built, because the tests read values (and
    // loadError) straight after construction, with no separate load call.
    writeAll(m_path, "[S]\nK=" + raw + "\n");
    return ProfileFile(m_path);
}

void TestProfileFile::writes_data() {
    QTest::addColumn<QByteArray>("before");  // empty: no file
    QTest::addColumn<QStringList>("writes"); // "section|key|value"
    QTest::addColumn<QByteArray>("after");

    // The expected bytes of a file created from nothing come from newFileLines rather than a
    // literal, so the line ending used for a new file is settled there and not in each row.
    QTest::newRow("missing file is created")
        << QByteArray() << QStringList{"S|K|v"} << newFileLines("[S]\nK=v\n");
    // Section and key match regardless of case, and the file's own spelling "comport" stays; only
    // the value after the equals sign changes, and the neighbouring key is untouched.
    QTest::newRow("replaced in place, names of any case")
        << QByteArray("[settings]\ncomport=1\nOther=2\n") << QStringList{"SETTINGS|ComPort|5"}
        << QByteArray("[settings]\ncomport=5\nOther=2\n");
    // The rewritten line loses the blanks around key and value: "  x  =  1  " becomes "x=9", while
    // the untouched "y=2" line is kept as it was.
    QTest::newRow("blanks around the key are dropped on its line")
        << QByteArray("[A]\n  x  =  1  \ny=2\n") << QStringList{"A|X|9"}
        << QByteArray("[A]\nx=9\ny=2\n");
    // A new key goes right after the last key line of its section, ahead of the blank line and the
    // comment that lead into [B], so that comment stays next to the section it describes.
    QTest::newRow("new key after the last key of its section")
        << QByteArray("[A]\nx=1\n\n; about B\n[B]\ny=2\n") << QStringList{"A|z|3"}
        << QByteArray("[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n");
    QTest::newRow("new key in an empty section")
        << QByteArray("[A]\n\n[B]\ny=2\n") << QStringList{"A|k|1"}
        << QByteArray("[A]\nk=1\n\n[B]\ny=2\n");
    // New keys are appended in the order they are written, "b" before "a", with no sorting.
    QTest::newRow("new keys keep their order")
        << QByteArray("[A]\nx=1\n") << QStringList{"A|b|1", "A|a|2"}
        << QByteArray("[A]\nx=1\nb=1\na=2\n");
    // A section absent from the file is appended at the end, after the trailing blank line; the
    // later write to A|x still updates in place instead of adding a second x.
    QTest::newRow("new section at the end")
        << QByteArray("[A]\nx=1\n\n") << QStringList{"B|y|2", "A|x|3"}
        << QByteArray("[A]\nx=3\n\n[B]\ny=2\n");
    // Lines without an equals sign, comments starting with ; or #, and keys before any section
    // header survive the rewrite; "Z|Q|4" matches the empty "q=" case-insensitively and fills it
    // in.
    QTest::newRow("unknown lines, comments and keys outside sections kept")
        << QByteArray("; top\nloose=1\n[A]\nno equals sign\n# note\nx=1\nUnknown=7\n[Z]\nq=\n")
        << QStringList{"A|x|2", "Z|Q|4"}
        << QByteArray("; top\nloose=1\n[A]\nno equals sign\n# note\nx=2\nUnknown=7\n[Z]\nq=4\n");
    // ";x=1" is a comment, so section A counts as having no keys, and the new "x=2" lands directly
    // after the header, ahead of the comment.
    QTest::newRow("a commented key is not the key")
        << QByteArray("[A]\n;x=1\n") << QStringList{"A|x|2"} << QByteArray("[A]\nx=2\n;x=1\n");
    QTest::newRow("same key in another section untouched")
        << QByteArray("[A]\nx=1\n[B]\nx=1\n") << QStringList{"B|x|2"}
        << QByteArray("[A]\nx=1\n[B]\nx=2\n");
    // "[A]" and "[a]" name the same section when case is ignored; only the first one is edited.
    QTest::newRow("first of two like-named sections")
        << QByteArray("[A]\nx=1\n[a]\nx=1\n") << QStringList{"a|x|2"}
        << QByteArray("[A]\nx=2\n[a]\nx=1\n");
    // New lines reuse the file's CR LF ending, including the header of the new section B, which
    // follows directly because the file had no trailing blank line.
    QTest::newRow("CR LF file stays CR LF")
        << QByteArray("[A]\r\nx=1\r\n") << QStringList{"A|y|2", "B|z|3"}
        << QByteArray("[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
    // A final line without a line end gets one before the new key is added, so "x=1" and "y=2" do
    // not merge.
    QTest::newRow("last line without line end")
        << QByteArray("[A]\nx=1") << QStringList{"A|y|2"} << QByteArray("[A]\nx=1\ny=2\n");
    // A header with blanks inside and around the brackets still matches "a", and its line is kept
    // exactly as written.
    QTest::newRow("section header with blanks")
        << QByteArray("  [ A ]  \nx=1\n") << QStringList{"a|x|2"} << QByteArray("  [ A ]  \nx=2\n");
    // On Windows the bytes of the UTF-8 text are code page 1251 text: kept byte for byte too.
    QTest::newRow("UTF-8 text kept") << QByteArray("[A]\nИмя=Кнопка\n") << QStringList{"A|x|Пуск"}
                                     << QByteArray("[A]\nИмя=Кнопка\nx=" + fileText("Пуск") + "\n");
}

// Each write is written as "section|key|value" and split on '|', so no row can carry a value that
// contains '|'.
void TestProfileFile::writes() {
    QFETCH(QByteArray, before);
    QFETCH(QStringList, writes);
    QFETCH(QByteArray, after);

    // An empty "before" means no file is written at all, which is how the "missing file is
    // created" row starts without a file.
    if (!before.isEmpty())
        writeAll(m_path, before);
    ProfileFile file(m_path);
    for (const QString& write : writes) {
        const QStringList parts = write.split(u'|');
        file.WriteString(parts[0], parts[1], parts[2]);
    }
    // save() reports success as an empty string and failure as a message, so comparing with
    // QString() checks that the save succeeded.
    QCOMPARE(file.save(), QString());
    QCOMPARE(readAll(m_path), after);
}

// A pass that only reads must not create the file when saved; the default 7 comes back because
// nothing exists at m_path.
void TestProfileFile::readOnlyPassLeavesNoFile() {
    ProfileFile file(m_path);
    QCOMPARE(file.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 7), 7);
    QCOMPARE(file.save(), QString());
    QVERIFY(!QFile::exists(m_path));

    // Writing the value a key already has changes nothing, so nothing is written either.
    writeAll(m_path, "[S]\nK=5\n");
    ProfileFile same(m_path);
    // Section and key match case-insensitively and the value is already 5, so the object must stay
    // unmodified and a save would have nothing to write.
    same.WriteInteger(QStringLiteral("s"), QStringLiteral("k"), 5);
    QVERIFY(!same.isModified());
}

void TestProfileFile::readsFindTheFirstMatchAnyCase() {
    // The content mixes a key before any header, a duplicate key in another case, a second
    // "settings" section, and an empty [Other] section.
    writeAll(m_path, "loose=9\n[Settings]\nComport=1\nCOMPORT=2\n[settings]\nComport=3\n[Other]\n");
    const ProfileFile file(m_path);
    // Only the first "Settings" section and its first "Comport" count, giving 1, not 2 from
    // COMPORT or 3 from the later section.
    QCOMPARE(file.ReadInteger(QStringLiteral("SETTINGS"), QStringLiteral("comport"), 0), 1);
    QCOMPARE(file.ReadInteger(QStringLiteral("Other"), QStringLiteral("Comport"), -1), -1);
    // An empty section name does not reach keys placed before the first header, so "loose" gives
    // the default -1.
    QCOMPARE(file.ReadInteger(QString(), QStringLiteral("loose"), -1), -1);
    // An empty section still exists, even though ValueExists on it is false.
    QVERIFY(file.SectionExists(QStringLiteral("other")));
    QVERIFY(!file.SectionExists(QStringLiteral("Missing")));
    QVERIFY(file.ValueExists(QStringLiteral("settings"), QStringLiteral("comPort")));
    QVERIFY(!file.ValueExists(QStringLiteral("Other"), QStringLiteral("Comport")));
}

// Read text is trimmed of blanks and tabs, then loses one enclosing pair of matching quotes,
// either both double or both single, with everything between them kept as is.
void TestProfileFile::textRead_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");

    QTest::newRow("surrounding blanks") << QByteArray("  a b  ") << QStringLiteral("a b");
    QTest::newRow("tabs") << QByteArray("\tab\t") << QStringLiteral("ab");
    QTest::newRow("double quotes") << QByteArray("\" a \"") << QStringLiteral(" a ");
    QTest::newRow("single quotes") << QByteArray("'a'") << QStringLiteral("a");
    // Only the outermost pair is removed: ""a"" reads as "a" with its inner quotes.
    QTest::newRow("only one pair") << QByteArray("\"\"a\"\"") << QStringLiteral("\"a\"");
    QTest::newRow("quotes after blanks") << QByteArray("  \"a\"  ") << QStringLiteral("a");
    QTest::newRow("unmatched quote") << QByteArray("\"a") << QStringLiteral("\"a");
    QTest::newRow("mixed quotes") << QByteArray("\"a'") << QStringLiteral("\"a'");
    QTest::newRow("lone quote") << QByteArray("\"") << QStringLiteral("\"");
    // Empty quotes give an empty string, not the default, like a present but empty value.
    QTest::newRow("empty quotes") << QByteArray("\"\"") << QString();
    QTest::newRow("present but empty is not the default") << QByteArray("") << QString();
    QTest::newRow("equals sign in the value") << QByteArray("a=b") << QStringLiteral("a=b");
    // Long values are cut to 2047 characters: 3000 x's read back as 2047.
    QTest::newRow("cut to 2047") << QByteArray(3000, 'x') << QString(2047, u'x');
    // Between the quotes are 2047 y's and a z, 2048 characters. Quotes are stripped first and then
    // the cut drops the z; cutting first would lose the closing quote and leave the pair
    // unmatched.
    QTest::newRow("cut after the quotes go")
        << "\"" + QByteArray(2047, 'y') + "z\"" << QString(2047, u'y');
}

// Besides the row's value, an absent key must give "dflt", which tells absent apart from the
// present-but-empty rows.
void TestProfileFile::textRead() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, expected);
    const ProfileFile file = fileWithValue(raw);
    QCOMPARE(file.ReadString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("dflt")),
             expected);
    QCOMPARE(file.ReadString(QStringLiteral("S"), QStringLiteral("absent"), QStringLiteral("dflt")),
             QStringLiteral("dflt"));
}

// Written text must read back unchanged even when it has blanks or quotes at its ends, which the
// reader would otherwise trim or strip, so the writer must store such values in a form the reader
// restores.
void TestProfileFile::textRoundTrip_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");

    QTest::newRow("plain") << QStringLiteral("Пуск дозатора 1")
                           << QStringLiteral("Пуск дозатора 1");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("leading blank") << QStringLiteral(" a") << QStringLiteral(" a");
    QTest::newRow("trailing blank") << QStringLiteral("a ") << QStringLiteral("a ");
    QTest::newRow("enclosed in quotes") << QStringLiteral("\"a\"") << QStringLiteral("\"a\"");
    QTest::newRow("enclosed in apostrophes") << QStringLiteral("'a'") << QStringLiteral("'a'");
    QTest::newRow("quote inside") << QStringLiteral("a \"b\" c") << QStringLiteral("a \"b\" c");
    // A line break would split the line and could pass for further keys of the section.
    QTest::newRow("line breaks flattened")
        << QStringLiteral("a\nNext=1\r\nb\rc") << QStringLiteral("a Next=1 b c");
}

void TestProfileFile::textRoundTrip() {
    QFETCH(QString, written);
    QFETCH(QString, read);
    {
        // The inner scope destroys the writing object before a fresh one reads, so the read sees
        // only what save() put on disk.
        ProfileFile file(m_path);
        file.WriteString(QStringLiteral("S"), QStringLiteral("K"), written);
        // "Next=2" is written after K. If a line break in K's text had become a real "Next=1"
        // line, the first-match rule would read 1 instead of 2.
        file.WriteInteger(QStringLiteral("S"), QStringLiteral("Next"), 2);
        QCOMPARE(file.save(), QString());
    }
    const ProfileFile file(m_path);
    QCOMPARE(file.ReadString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("dflt")),
             read);
    QCOMPARE(file.ReadInteger(QStringLiteral("S"), QStringLiteral("Next"), 0), 2);
}

// Integers are read as decimal, or as hex after 0x, 0X or $, with an optional sign and surrounding
// blanks; anything else, including out-of-range values, gives the default -77.
void TestProfileFile::integer_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("expected"); // the default is -77

    QTest::newRow("decimal") << QByteArray("785") << 785;
    QTest::newRow("negative") << QByteArray("-7") << -7;
    QTest::newRow("plus sign") << QByteArray("+3") << 3;
    QTest::newRow("blanks around") << QByteArray("  42  ") << 42;
    QTest::newRow("0x") << QByteArray("0x2") << 2;
    QTest::newRow("0X") << QByteArray("0X1f") << 31;
    QTest::newRow("$") << QByteArray("$A") << 10;
    QTest::newRow("$ lower case") << QByteArray("$ff") << 255;
    QTest::newRow("negative $") << QByteArray("-$A") << -10;
    // Eight hex digits fill 32 bits, and the bit pattern is taken as signed: FFFFFFFF is -1.
    QTest::newRow("$FFFFFFFF is -1") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    // int(-2147483648LL) is used because 2147483648 does not fit in int, so the plain literal
    // would not be the int minimum.
    QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483648LL);
    // One past the int maximum in decimal is refused, while "$100000000" fails because nine hex
    // digits exceed 32 bits.
    QTest::newRow("too large") << QByteArray("2147483648") << -77;
    QTest::newRow("too long hex") << QByteArray("$100000000") << -77;
    QTest::newRow("letters") << QByteArray("abc") << -77;
    QTest::newRow("empty") << QByteArray("") << -77;
    QTest::newRow("trailing letters") << QByteArray("12abc") << -77;
    QTest::newRow("blank inside") << QByteArray("1 2") << -77;
    QTest::newRow("fraction") << QByteArray("1.5") << -77;
    QTest::newRow("prefix alone") << QByteArray("0x") << -77;
    QTest::newRow("$ alone") << QByteArray("$") << -77;
    QTest::newRow("hex digit in decimal") << QByteArray("1A") << -77;
    QTest::newRow("sign alone") << QByteArray("-") << -77;
    // A non-ASCII digit does not count as a digit, so the default comes back.
    QTest::newRow("non-ASCII digits") << QByteArray("٣") << -77;
    // Quotes are stripped as for text before the number is parsed.
    QTest::newRow("quoted") << QByteArray("\"15\"") << 15;
}

void TestProfileFile::integer() {
    QFETCH(QByteArray, raw);
    QFETCH(int, expected);
    const ProfileFile file = fileWithValue(raw);
    QCOMPARE(file.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), -77), expected);
}

// Each row is read with both defaults: a numeric value decides alone (nonzero true, zero false),
// while words such as "yes" give whichever default was passed.
void TestProfileFile::boolean_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("withDefaultFalse");
    QTest::addColumn<bool>("withDefaultTrue");

    QTest::newRow("1") << QByteArray("1") << true << true;
    QTest::newRow("0") << QByteArray("0") << false << false;
    QTest::newRow("2 is true") << QByteArray("2") << true << true;
    QTest::newRow("-1 is true") << QByteArray("-1") << true << true;
    QTest::newRow("0x0 is false") << QByteArray("0x0") << false << false;
    QTest::newRow("yes gives the default") << QByteArray("yes") << false << true;
    QTest::newRow("true gives the default") << QByteArray("true") << false << true;
    QTest::newRow("empty gives the default") << QByteArray("") << false << true;
}

void TestProfileFile::boolean() {
    QFETCH(QByteArray, raw);
    QFETCH(bool, withDefaultFalse);
    QFETCH(bool, withDefaultTrue);
    const ProfileFile file = fileWithValue(raw);
    QCOMPARE(file.ReadBool(QStringLiteral("S"), QStringLiteral("K"), false), withDefaultFalse);
    QCOMPARE(file.ReadBool(QStringLiteral("S"), QStringLiteral("K"), true), withDefaultTrue);
}

// Named colours are written by name, and any other value as $ and eight uppercase hex digits. Red
// sits in the low byte (0x0000FF) and blue in the high byte (0xFF0000); 0x80000000 plus an index
// marks a system colour.
void TestProfileFile::colorText_data() {
    QTest::addColumn<quint32>("color");
    QTest::addColumn<QString>("text");

    QTest::newRow("black") << 0x000000u << QStringLiteral("clBlack");
    QTest::newRow("pure red") << 0x0000FFu << QStringLiteral("clRed");
    QTest::newRow("blue in the high byte") << 0xFF0000u << QStringLiteral("clBlue");
    QTest::newRow("money green") << 0xC0DCC0u << QStringLiteral("clMoneyGreen");
    QTest::newRow("system colour") << 0x8000000Fu << QStringLiteral("clBtnFace");
    QTest::newRow("scroll bar, system index 0") << 0x80000000u << QStringLiteral("clScrollBar");
    QTest::newRow("window text") << 0x80000008u << QStringLiteral("clWindowText");
    QTest::newRow("3D light") << 0x80000016u << QStringLiteral("cl3DLight");
    QTest::newRow("default") << 0x20000000u << QStringLiteral("clDefault");
    QTest::newRow("none") << 0x1FFFFFFFu << QStringLiteral("clNone");
    QTest::newRow("unnamed") << 0x00ABCDEFu << QStringLiteral("$00ABCDEF");
    QTest::newRow("unnamed small") << 0x00000001u << QStringLiteral("$00000001");
    QTest::newRow("unnamed high bit") << 0xFFFFFFFFu << QStringLiteral("$FFFFFFFF");
}

// The written bytes are compared first, then a fresh object reads the value back with default
// 0x123, which no row uses, so a silent fall back to the default would show.
void TestProfileFile::colorText() {
    QFETCH(quint32, color);
    QFETCH(QString, text);
    {
        ProfileFile file(m_path);
        file.WriteColor(QStringLiteral("Font"), QStringLiteral("Color"), color);
        QCOMPARE(file.save(), QString());
    }
    QCOMPARE(readAll(m_path), newFileLines("[Font]\nColor=" + text.toLatin1() + "\n"));
    const ProfileFile::ColorRead read =
        ProfileFile(m_path).ReadColor(QStringLiteral("Font"), QStringLiteral("Color"), 0x123u);
    QCOMPARE(read.error, QString());
    QCOMPARE(read.value, color);
}

// Colours read as a name in any case, a decimal number, or $ hex. A negative decimal wraps to 32
// bits, so -1 becomes 0xFFFFFFFF. The 0x prefix, which ReadInteger accepts, is refused here.
void TestProfileFile::colorRead_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("color");

    QTest::newRow("name any case") << QByteArray("clred") << true << 0x0000FFu;
    QTest::newRow("system name upper case") << QByteArray("CLWINDOWTEXT") << true << 0x80000008u;
    QTest::newRow("decimal") << QByteArray("255") << true << 255u;
    QTest::newRow("negative decimal") << QByteArray("-1") << true << 0xFFFFFFFFu;
    QTest::newRow("$") << QByteArray("$0000FF00") << true << 0x00FF00u;
    QTest::newRow("$ system colour") << QByteArray("$80000008") << true << 0x80000008u;
    QTest::newRow("letters") << QByteArray("abc") << false << 0u;
    QTest::newRow("misspelt name") << QByteArray("clRedd") << false << 0u;
    QTest::newRow("empty") << QByteArray("") << false << 0u;
    QTest::newRow("0x is not a colour number") << QByteArray("0xFF") << false << 0u;
    QTest::newRow("fraction") << QByteArray("12.5") << false << 0u;
    // Nine hex digits do not fit in 32 bits, so the value is refused rather than cut.
    QTest::newRow("more than 32 bits") << QByteArray("$1FFFFFFFF") << false << 0u;
}

// An unreadable value must produce error text instead of quietly giving the default.
void TestProfileFile::colorRead() {
    QFETCH(QByteArray, raw);
    QFETCH(bool, valid);
    QFETCH(quint32, color);

    writeAll(m_path, "[Font]\nColor=" + raw + "\n");
    const ProfileFile::ColorRead read =
        ProfileFile(m_path).ReadColor(QStringLiteral("font"), QStringLiteral("color"), 0x123u);
    if (valid) {
        QCOMPARE(read.error, QString());
        QCOMPARE(read.value, color);
        return;
    }
    // The operator is shown this text: it must say which file, which key and what value.
    QVERIFY2(read.error.contains(QDir::toNativeSeparators(m_path)), qPrintable(read.error));
    QVERIFY2(read.error.contains(QStringLiteral("color")), qPrintable(read.error));
    // The raw value must appear between guillemets exactly as it stood in the file.
    QVERIFY2(read.error.contains(u'«' + QString::fromUtf8(raw) + u'»'), qPrintable(read.error));

    // An absent key is no error: it gives the default.
    const ProfileFile::ColorRead absent =
        ProfileFile(m_path).ReadColor(QStringLiteral("Font"), QStringLiteral("Other"), 0x123u);
    QCOMPARE(absent.error, QString());
    QCOMPARE(absent.value, 0x123u);
}

// The text follows the locale's date and time format, and a value at midnight is written as a date
// only.
void TestProfileFile::dateTimeText_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QString>("text");

    const QDateTime afternoon(QDate(2010, 2, 3), QTime(14, 5, 9));
    const QDateTime midnight(QDate(2010, 2, 3), QTime(0, 0));
    QTest::newRow("ru afternoon") << "ru_RU" << afternoon << "03.02.2010 14:05:09";
    QTest::newRow("ru midnight has no time") << "ru_RU" << midnight << "03.02.2010";
    QTest::newRow("ru one second past midnight")
        << "ru_RU" << QDateTime(QDate(2010, 2, 3), QTime(0, 0, 1)) << "03.02.2010 00:00:01";
    QTest::newRow("ru before 1899")
        << "ru_RU" << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << "29.12.1899 06:00:00";
    // Two-digit years are widened so that the century survives the round trip.
    QTest::newRow("de two-digit year widened") << "de_DE" << midnight << "03.02.2010";
    // en_US uses a 12-hour clock without leading zeros, and the same text must also parse back.
    QTest::newRow("en_US 12-hour clock") << "en_US" << afternoon << "2/3/2010 2:05:09 PM";
    QTest::newRow("en_US year 1950")
        << "en_US" << QDateTime(QDate(1950, 7, 1), QTime(0, 0)) << "7/1/1950";
    // In the C locale the month is written as an abbreviated name.
    QTest::newRow("C locale") << "C" << afternoon << "3 Feb 2010 14:05:09";
    // The time zone of the regional long time is left out: it would not read back.
    QTest::newRow("zone in parentheses dropped")
        << "fa_IR" << afternoon
        << QLocale(QStringLiteral("fa_IR")).toString(afternoon.date(), QStringLiteral("yyyy/M/d")) +
               u' ' +
               QLocale(QStringLiteral("fa_IR"))
                   .toString(afternoon.time(), QStringLiteral("H:mm:ss"));
}

// Each row checks both directions: the numeric value must give the text, and the text must give
// back the same value.
void TestProfileFile::dateTimeText() {
    QFETCH(QString, locale);
    QFETCH(QDateTime, dateTime);
    QFETCH(QString, text);

    const QLocale l(locale);
    const double value = toDateTimeValue(dateTime);
    QCOMPARE(ProfileFile::dateTimeToText(value, l), text);
    QCOMPARE(ProfileFile::dateTimeFromText(text, l), std::optional<double>(value));
}

// 02:30 on the day summer time begins is no local moment in Berlin, yet an alarm may be set for it
// or have fired for it: the text keeps it as it reads.
void TestProfileFile::dateTimeText_timeTheLocalClockSkips() {
#ifdef Q_OS_LINUX
    // TZ is saved so the guard can put it back, or unset it if it was absent, and call tzset.
    // Later tests then see the original zone even when a check fails early.
    const QByteArray zone = qgetenv("TZ");
    const auto restore = qScopeGuard([&] {
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
    });
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // This checks that the Berlin zone took effect; otherwise the test would pass without ever
    // meeting the skipped hour.
    QVERIFY(!QDateTime(QDate(2026, 3, 29), QTime(2, 30)).isValid()); // the zone is in force
    const QLocale ru(QStringLiteral("ru_RU"));
    // The value is built from a UTC QDateTime, which has no gap, so the skipped local wall-clock
    // time still gets a value.
    const double value = plainValue(QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC));
    QCOMPARE(ProfileFile::dateTimeToText(value, ru), QStringLiteral("29.03.2026 02:30:00"));
    QCOMPARE(ProfileFile::dateTimeFromText(QStringLiteral("29.03.2026 02:30:00"), ru),
             std::optional<double>(value));
#else
    // On other platforms the test is skipped rather than run against a zone it cannot control.
    QSKIP("the local time zone is set through TZ on Linux only");
#endif
}

// Each row must give nullopt: another locale's format, words, empty text, impossible days or
// hours, two-digit years, trailing text, and years before 1.
void TestProfileFile::dateTimeUnreadable_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    QTest::newRow("other regional format") << "ru_RU"
                                           << "2/3/2010 2:05:09 PM";
    QTest::newRow("garbage") << "ru_RU"
                             << "tomorrow";
    QTest::newRow("empty") << "ru_RU"
                           << "";
    QTest::newRow("no such day") << "ru_RU"
                                 << "31.02.2010";
    QTest::newRow("no such hour") << "ru_RU"
                                  << "03.02.2010 25:00:00";
    // Two-digit years are refused on reading, while the writer widens them to four digits.
    QTest::newRow("two-digit year") << "ru_RU"
                                    << "03.02.10";
    QTest::newRow("trailing text") << "ru_RU"
                                   << "03.02.2010 14:05:09 x";
    // Years the program cannot write back: read, they would be lost at the next close.
    QTest::newRow("a year before 1") << "ru_RU"
                                     << "04.09.-0218 15:00:00";
    QTest::newRow("a year before 1, date only") << "ru_RU"
                                                << "04.09.-0218";
}

void TestProfileFile::dateTimeUnreadable() {
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(ProfileFile::dateTimeFromText(text, QLocale(locale)), std::nullopt);
}

void TestProfileFile::dateTimeThroughFile() {
    // A time typed by hand without seconds reads too.
    QCOMPARE(ProfileFile::dateTimeFromText(QStringLiteral("03.02.2010 14:05"),
                                           QLocale(QStringLiteral("ru_RU"))),
             std::optional<double>(toDateTimeValue(QDateTime(QDate(2010, 2, 3), QTime(14, 5)))));

    const double afternoon = toDateTimeValue(QDateTime(QDate(2010, 2, 3), QTime(14, 5, 9)));
    // A negative value must round-trip through the file too.
    const double early = -1.25;
    {
        ProfileFile file(m_path);
        file.WriteDateTime(QStringLiteral("B"), QStringLiteral("A"), afternoon);
        file.WriteDateTime(QStringLiteral("B"), QStringLiteral("E"), early);
        QCOMPARE(file.save(), QString());
    }
    // The bad line is appended after save, so it falls into section B, the last section written,
    // with the file's last line already ended.
    QFile append(m_path);
    QVERIFY(append.open(QIODevice::Append));
    append.write("Bad=32.13.2010 99:99\n");
    append.close();

    const ProfileFile file(m_path);
    QCOMPARE(file.ReadDateTime(QStringLiteral("B"), QStringLiteral("A"), 0.0), afternoon);
    QCOMPARE(file.ReadDateTime(QStringLiteral("B"), QStringLiteral("E"), 0.0), early);
    // The unparseable "Bad" gives the default 123, just as the absent key gives 456.
    QCOMPARE(file.ReadDateTime(QStringLiteral("B"), QStringLiteral("Bad"), 123.0), 123.0);
    QCOMPARE(file.ReadDateTime(QStringLiteral("B"), QStringLiteral("Absent"), 456.0), 456.0);
}

void TestProfileFile::saveFailureNamesFile() {
    // The folder of the file is a plain file: nothing can be written there, not even by root.
    writeAll(m_dir->filePath(QStringLiteral("plain")), "x");
    const QString path = m_dir->filePath(QStringLiteral("plain/kdm.ini"));
    ProfileFile file(path);
    file.WriteInteger(QStringLiteral("ID"), QStringLiteral("ID_old"), 5);
    // The box names the file and says why, in Russian.
    QCOMPARE(file.save(),
             QStringLiteral("Не удалось записать файл настроек «%1»: на месте папки находится "
                            "файл «%2»")
                 .arg(QDir::toNativeSeparators(path),
                      QDir::toNativeSeparators(m_dir->filePath(QStringLiteral("plain")))));
}

void TestProfileFile::readOnlyFolder() {
    const QString folder = m_dir->filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/kdm.ini");
    writeAll(path, "[ID]\nID_old=4\n");
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup));
    // root ignores permission bits; the immutable attribute stops it too, where it can be set.
    bool immutable = false;
    // The first probe tests whether permission bits alone stop writes; if they do not, as for
    // root, chattr +i is tried, and an exit code of 0 means the attribute was set.
    if (QFile probe(folder + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        immutable =
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0;
    }
    // The guard clears the attribute and restores write permission so that QTemporaryDir can
    // delete the folder afterwards.
    const auto restore = qScopeGuard([&] {
        if (immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    // If a probe can still be written, the folder cannot be made read-only here and the test is
    // skipped.
    if (QFile probe(folder + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        QSKIP("This folder cannot be made read-only here");
    }

    ProfileFile file(path);
    file.WriteInteger(QStringLiteral("ID"), QStringLiteral("ID_old"), 5);
    // The message names the file in native separators and gives the cause.
    QCOMPARE(file.save(), QStringLiteral("Не удалось записать файл настроек «%1»: нет прав на "
                                         "запись")
                              .arg(QDir::toNativeSeparators(path)));
    // Nothing was half-written: the old content is whole.
    QCOMPARE(readAll(path), QByteArray("[ID]\nID_old=4\n"));
}

void TestProfileFile::unreadableFileIsNotReplaced() {
    // A directory stands where the file should be: reading it fails, and a pass that writes must
    // not replace what it could not read.
    QVERIFY(QDir().mkdir(m_path));
    ProfileFile file(m_path);
    // The load error is available right after construction, before any read or write.
    QVERIFY(!file.loadError().isEmpty());
    QCOMPARE(file.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 3), 3);
    file.WriteInteger(QStringLiteral("S"), QStringLiteral("K"), 5);
    const QString error = file.save();
    QVERIFY2(error.contains(QDir::toNativeSeparators(m_path)), qPrintable(error));
    // After the failed save the path is still a directory.
    QVERIFY(QFileInfo(m_path).isDir());
}

void TestProfileFile::hostileFiles_data() {
    QTest::addColumn<QByteArray>("content"); // the file's bytes, unless `kind` makes something else
    QTest::addColumn<QString>("kind");       // "file", "folder", "pipe" or "oversized"
    QTest::addColumn<SettingsEdit>("expected"); // the settings in use, from a first start's
    QTest::addColumn<int>("corrections");       // values out of range, each logged

    // For rows whose settings stay at the defaults of a first start.
    const SettingsEdit none = [](AppSettings&) {};
    // Four rounds of all 256 byte values give 1024 bytes; the tail is given length 3 explicitly
    // because its leading NUL would otherwise end the literal.
    QByteArray junk;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            junk.append(char(b));
    QTest::newRow("binary junk") << junk + QByteArray("\0\xff\xfe", 3) << "file" << none << 0;

    // The 1 MB name is cut to MaxTextLength, and the section after it is still read, giving
    // SendInterval 500.
    QTest::newRow("a 1 MB line") << "[ExtButton1]\nName=" + QByteArray(1 << 20, 'x') +
                                        "\n[Settings]\nSendInterval=500\n"
                                 << "file" << SettingsEdit([](AppSettings& s) {
                                        s.Buttons[0].Name =
                                            QString(ProfileFile::MaxTextLength, u'x');
                                        s.Port.SendInterval = 500;
                                    })
                                 << 0;

    QTest::newRow("huge and negative numbers")
        << QByteArray("[Settings]\nComport=99999999999999999999\nBaudrate=-1\nSendInterval=-250\n"
                      "DeviceNumber=-2147483648\n[MainWindow]\nLeft=2147483647\nWidth=-5\n"
                      "[ID]\nID_old=-1\n[Font]\nSize=0x7FFFFFFF\n[ExtButton3]\nAlarmHours=-1\n")
        << "file" << SettingsEdit([](AppSettings& s) {
               // ID_old=-1 lands as 4294967295, the same 32 bits read unsigned.
               s.StoredCounter = 4294967295u;
               // AlarmHours=-1 lands as 65535, the same bits in 16 unsigned bits.
               s.Buttons[2].AlarmHours = 65535; // kept: a daily time the clock never shows
           })
        << 6;

    // Only the first section and its first key count, giving port 2.
    QTest::newRow("duplicate sections and keys: the first counts")
        << QByteArray("[Settings]\nComport=2\ncomport=5\n[SETTINGS]\nComport=7\nBaudrate=3\n")
        << "file" << SettingsEdit([](AppSettings& s) { s.Port.ComportIndex = 2; }) << 0;

    // The UTF-8 byte-order mark must be skipped so that the first header is recognised.
    QTest::newRow("byte-order mark")
        << QByteArray("\xEF\xBB\xBF[Settings]\r\nComport=3\r\n") << "file"
        << SettingsEdit([](AppSettings& s) { s.Port.ComportIndex = 3; }) << 0;

    // CR LF, lone LF and lone CR all end lines. "\n\r" leaves an empty line before Top, and the
    // last line has no line end.
    QTest::newRow("mixed line ends")
        << QByteArray(
               "[Settings]\r\nComport=3\nBaudrate=4\r[ID]\rID_old=77\r\n[MainWindow]\n\rTop=50")
        << "file" << SettingsEdit([](AppSettings& s) {
               s.Port.ComportIndex = 3;
               s.Port.BaudrateIndex = 4;
               s.StoredCounter = 77;
               s.MainWindow.Top = 50;
           })
        << 0;

    // These three kinds must fail to load and leave every setting at its default.
    QTest::newRow("a folder") << QByteArray() << "folder" << none << 0;
    QTest::newRow("a pipe nobody writes to") << QByteArray() << "pipe" << none << 0;
    QTest::newRow("larger than a configuration file can be")
        << QByteArray() << "oversized" << none << 0;
}

// Whatever stands under the configuration file's name, the program starts with sensible values,
// within their ranges, in little time and memory; it writes back a file it could read, so that the
// next start reads what is in use, and never replaces what it could not read.
void TestProfileFile::hostileFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, kind);
    QFETCH(SettingsEdit, expected);
    QFETCH(int, corrections);

    // Builds whatever the row's kind puts under m_path before any settings code looks at it.
    if (kind == u"folder") {
        QVERIFY(QDir().mkdir(m_path));
    } else if (kind == u"pipe") {
#ifdef Q_OS_WIN
        QSKIP("no named pipe in the file system on Windows");
#endif
        // Reading a FIFO that has no writer must not hang the test: the row expects a load error
        // instead.
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {m_path}), 0);
    } else if (kind == u"oversized") {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is made one byte over MaxFileSize, the size limit that makes it unreadable.
        QVERIFY(file.resize(ProfileFile::MaxFileSize + 1)); // sparse: costs no disk
    } else {
        writeAll(m_path, content);
    }
    // Only real files are expected to load without error.
    const bool readable = kind == u"file";
    QCOMPARE(ProfileFile(m_path).loadError().isEmpty(), readable);

    // A fixed "today" goes to loadSettings, and each button's expected DateTime is set from the
    // same day, because that is the default the loader gives it.
    const QDate today(2010, 2, 3);
    AppSettings want;
    for (buttons_t& button : want.Buttons)
        button.DateTime = dateValue(today);
    expected(want);
    // The loaded settings go through the range check; the number of logged corrections and the
    // corrected settings must both match the row.
    const CheckedSettings checked = checkSettingRanges(loadSettings(m_path, today).settings);
    QCOMPARE(checked.corrections.size(), corrections);
    QVERIFY(checked.settings == want);

    // Saving must succeed for readable files and fail with a message naming the path otherwise,
    // leaving a folder a folder and an oversized file a regular file; for a pipe, neither check
    // holds.
    const QString saved = saveSettings(m_path, checked.settings);
    QCOMPARE(saved.isEmpty(), readable);
    if (!readable) {
        QVERIFY(saved.contains(QDir::toNativeSeparators(m_path)));
        QCOMPARE(QFileInfo(m_path).isDir(), kind == u"folder");
        QCOMPARE(QFileInfo(m_path).isFile(), kind == u"oversized");
        return;
    }
    // Reloading what was saved must give the settings in use, so the next start sees them.
    QVERIFY(loadSettings(m_path, today).settings == checked.settings);
    // A file that began with a byte-order mark keeps it, along with its CR LF line ends.
    if (content.startsWith("\xEF\xBB\xBF"))
        QVERIFY(readAll(m_path).startsWith("\xEF\xBB\xBF[Settings]\r\n"));
}

// Supplies main() without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
