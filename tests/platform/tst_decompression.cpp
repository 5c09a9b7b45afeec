/*
 * Checks Decompression::decompressedData, which inflates zlib-wrapped data. Streams made by
 * DeviceTestClient::compress come back unchanged. Malformed input, input framed in another way and
 * input with trailing bytes give an empty optional. Output past a size limit is refused, while
 * output of exactly the limit is allowed. deflateWith builds the raw-deflate and gzip inputs that
 * must be refused.
 */
#include "platform/Decompression.h"
#include "tests/support/DeviceTestClient.h"
#include "tests/support/TestMain.h"

#include <zlib.h>

using namespace tarvex;
using tarvex::test::DeviceTestClient;

namespace {

// Compresses the input in one Z_FINISH call with the given windowBits, which in zlib picks the
// framing: negative for raw deflate, 16 added for a gzip wrapper, and 8 to 15 for zlib.
QByteArray deflateWith(const QByteArray &input, int windowBits)
{
    z_stream stream {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack leaves room for the whole stream, so one deflate call finishes it;
    // truncating to total_out then keeps only what was written.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(input.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

class TestDecompression : public QObject
{
    Q_OBJECT

private slots:
    void inflatesZlibStreams_data();
    void inflatesZlibStreams();
    void rejects_data();
    void rejects();
    void stopsAtTheLimit();
};

void TestDecompression::inflatesZlibStreams_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("small json") << QByteArrayLiteral("{\"heartbeat\":{}}");
    QTest::newRow("one byte") << QByteArrayLiteral("x");
    // Grows the output buffer many times over: 1 MiB of one byte compresses about a thousandfold.
    QTest::newRow("highly compressible") << QByteArray(1024 * 1024, 'a');
    QByteArray noisy;
    for (int i = 0; i < 200000; ++i)
        noisy.append(char((i * 7919) % 251));
    QTest::newRow("incompressible") << noisy;
}

void TestDecompression::inflatesZlibStreams()
{
    QFETCH(QByteArray, plain);
    const auto inflated = Decompression::decompressedData(DeviceTestClient::compress(plain));
    QVERIFY(inflated.has_value());
    QCOMPARE(*inflated, plain);
}

void TestDecompression::rejects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray json = QByteArrayLiteral("{\"request\":{\"device\":{},\"request\":{}}}");
    const QByteArray good = DeviceTestClient::compress(json);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not compressed") << json;
    // Dropping the last three bytes cuts into the four-byte Adler-32 trailer that ends a zlib
    // stream.
    QTest::newRow("truncated") << good.left(good.size() - 3);
    // Bytes after a complete stream make the whole input refused.
    QTest::newRow("trailing bytes") << good + QByteArrayLiteral("zz");
    QByteArray corrupt = good;
    corrupt[corrupt.size() - 1] = char(corrupt[corrupt.size() - 1] ^ 0x55); // Adler-32 mismatch
    QTest::newRow("bad checksum") << corrupt;
    QTest::newRow("raw deflate") << deflateWith(json, -15);
    QTest::newRow("gzip") << deflateWith(json, 31);
}

void TestDecompression::rejects()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!Decompression::decompressedData(bytes).has_value());
}

void TestDecompression::stopsAtTheLimit()
{
    const QByteArray exact(1000, 'z');
    QVERIFY(Decompression::decompressedData(DeviceTestClient::compress(exact), 1000).has_value());
    // The limit is inclusive: 1000 bytes pass a limit of 1000, and 1001 bytes do not.
    QVERIFY(!Decompression::decompressedData(DeviceTestClient::compress(exact + 'z'), 1000).has_value());

    // A bomb: 65 MiB of zeros in about 64 KiB; refused after at most 64 MiB of output.
    const QByteArray bomb = DeviceTestClient::compress(QByteArray(65 * 1024 * 1024, '\0'));
    // Keeps the input small, so the refusal below comes from the output size alone.
    QVERIFY(bomb.size() < 200 * 1024);
    QVERIFY(!Decompression::decompressedData(bomb).has_value());
    // With no limit given, output of exactly MaximumDecompressedSize is still accepted.
    const QByteArray atCap = DeviceTestClient::compress(QByteArray(Decompression::MaximumDecompressedSize, '\0'));
    QCOMPARE(Decompression::decompressedData(atCap)->size(), Decompression::MaximumDecompressedSize);
}

TARVEX_TEST_GUILESS_MAIN(TestDecompression)
#include "tst_decompression.moc"
