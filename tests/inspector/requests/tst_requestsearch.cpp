#include "inspector/requests/RequestSearch.h"
#include "tests/support/TestMain.h"

#include <QTextBoundaryFinder>

#include <random>

using namespace tarvex;

namespace {

// The search rule read plainly: texts compared in canonical decomposition, a hit only on whole
// character sequences, the method lower-cased.
QString nfd(const QString &text)
{
    return text.normalized(QString::NormalizationForm_D);
}

bool boundary(const QString &text, qsizetype position)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

bool occurs(const QString &needle, const QString &haystack)
{
    if (needle.isEmpty())
        return false;
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        if (boundary(haystack, at) && boundary(haystack, at + needle.size()))
            return true;
    }
    return false;
}

bool plainlyMatches(const Request &request, const QString &text)
{
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    const QString first = space < 0 ? text : text.left(space);
    if (occurs(nfd(nfd(first).toLower()), nfd(nfd(request.method()).toLower())))
        return space < 0 || occurs(nfd(text.mid(space + 1)), nfd(request.path()));
    return occurs(nfd(text), nfd(request.path()));
}

QList<quint32> listOf(const RequestPositions &positions)
{
    QList<quint32> list;
    positions.forEachFrom(0, [&](quint32 position, size_t) {
        list.append(position);
        return true;
    });
    return list;
}

// Texts over a small alphabet, so that searches hit often: ASCII of both cases, spaces, a line break,
// precomposed and decomposed accents, a dotted capital I (whose lower case is two characters), a
// right-to-left letter.
QString generatedText(std::mt19937 &random, int maxLength)
{
    static const QStringList pieces {QStringLiteral("g"), QStringLiteral("E"), QStringLiteral("t"), QStringLiteral("/"),
        QStringLiteral("a"), QStringLiteral("1"), QStringLiteral(" "), QStringLiteral("\r\n"), QStringLiteral("\n"),
        QString::fromUtf8("\u00e9"), QString::fromUtf8("e\u0301"), QString::fromUtf8("\u0301"),
        QString::fromUtf8("\u0130"), QString::fromUtf8("\u05d0"), QStringLiteral("GET"), QStringLiteral("post")};
    QString text;
    const int length = int(random() % uint(maxLength + 1));
    for (int i = 0; i < length; ++i)
        text += pieces.at(int(random() % uint(pieces.size())));
    return text;
}

} // namespace

class TestRequestSearch : public QObject
{
    Q_OBJECT

private slots:
    void filterHoldsToThePlainRule();
};

// Many generated requests and searches: every way the index answers (one pass, sliced across threads,
// narrowed from the previous text's matches) gives the positions that the plain rule gives.
void TestRequestSearch::filterHoldsToThePlainRule()
{
    std::mt19937 random(2024);
    std::vector<RequestPtr> requests;
    RequestSearchIndex index;
    RequestSearchIndex sliced;
    sliced.setSliceSize(37);
    for (size_t i = 0; i < 1500; ++i) {
        auto request = std::make_shared<Request>();
        if (random() % 20 != 0)
            request->setMethod(generatedText(random, 4));
        if (random() % 20 != 0)
            request->setPath(generatedText(random, 12));
        // Mostly at the end, sometimes in between, as requests that arrive late.
        const size_t position = random() % 8 == 0 ? random() % (requests.size() + 1) : requests.size();
        requests.insert(requests.begin() + qsizetype(position), request);
        index.insert(position, *request);
        sliced.insert(position, *request);
    }
    for (int i = 0; i < 40; ++i) {
        const size_t position = random() % requests.size();
        requests.erase(requests.begin() + qsizetype(position));
        index.erase(position);
        sliced.erase(position);
    }

    QString previous;
    for (int round = 0; round < 400; ++round) {
        // Half the time the next keystroke of the previous text, as typing goes.
        const QString text = round % 2 == 1 ? previous + generatedText(random, 2) : generatedText(random, 6);
        const RequestSearch search(text);
        QList<quint32> expected;
        for (size_t position = 0; position < requests.size(); ++position) {
            if (plainlyMatches(*requests[position], text))
                expected.append(quint32(position));
        }
        const RequestPositions all = index.filter(search);
        QCOMPARE(listOf(all), expected);
        QCOMPARE(listOf(sliced.filter(search)), expected);
        for (int sample = 0; sample < 16; ++sample) {
            const size_t position = random() % requests.size();
            QCOMPARE(index.matches(search, position), expected.contains(quint32(position)));
        }
        if (search.narrows(previous)) {
            const RequestPositions before = index.filter(RequestSearch(previous));
            QCOMPARE(listOf(index.filter(search, before)), expected);
            QCOMPARE(listOf(sliced.filter(search, before)), expected);
        }
        previous = text;
    }
}

TARVEX_TEST_MAIN(TestRequestSearch)
#include "tst_requestsearch.moc"
