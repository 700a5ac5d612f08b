/*
 * Tests MsgStreamSocket's framed messaging and raw file transfer. Most tests drive it over a
 * ScriptedSocket, which hands out scripted chunks, closes and exceptions on each read and records
 * the sizes asked for and the bytes sent. LogCapture collects the log lines each case must or must
 * not produce. Expected frames come from frameOf: a start byte, the payload length in nine
 * zero-padded digits, the payload and an end byte, so a reader or writer that drifts from that
 * layout fails here. The last group runs the same conversations over real loopback sockets,
 * including a forked peer killed mid-send.
 */
#include "utils/MsgStreamSocket.h"
#include "utils/Socket.h"

#include "support/LogCapture.h"
#include "support/LoopbackConnection.h"
#include "support/ScriptedSocket.h"
#include "support/TempTree.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Quarn;
using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::LoopbackConnection;
using Quarn::TestSupport::ScriptedSocket;
using Quarn::TestSupport::TempTree;
using Quarn::Utils::MsgStreamSocket;

namespace
{
const char* const peerText = "127.0.0.1:5556";

// A frame built the way the wire format describes it, independent of the code
// under test; `length` may differ from the payload's to forge broken frames.
std::string frameOf(const std::string& payload, long length = -1)
{
    // For "abc" this gives 1 + 9 + 3 + 1 = 14 bytes. Passing a length lets a test announce a size
    // that the payload does not have.
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%09ld", length < 0 ? static_cast<long>(payload.size()) : length);
    return "\x1d" + std::string(digits) + payload + "\x1e";
}

// Deterministic pseudo-random bytes: each byte takes the state after one linear congruential step,
// shifted right by 16 and cut to a char. The same seed always gives the same content, and any byte
// value can appear, marker bytes included.
std::string patternBytes(size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (auto& c : bytes)
    {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Every read the code asked the scripted socket for must request between 1 and 2000 bytes, the
// bound the receive path keeps for each read.
void expectReadSizesWithinBounds(const ScriptedSocket& scripted)
{
    for (int size : scripted.readSizes())
    {
        EXPECT_GE(size, 1);
        EXPECT_LE(size, 2000);
    }
}

std::string readFile(const std::string& path)
{
    return TempTree::read(path);
}
} // namespace

// ---------------------------------------------------------------------------
// Sending frames

TEST(MsgStreamSocketSend, FramesThePayloadWithItsLengthInNineDigits)
{
    ScriptedSocket scripted;
    MsgStreamSocket connection(&scripted.socket());
    std::string frame;
    connection.frameMessage("abc", frame);
    EXPECT_EQ(frame, std::string("\x1d"
                                 "000000003abc\x1e"));
    // 1 start byte + 9 digits + 3 payload bytes + 1 end byte.
    EXPECT_EQ(frame.size(), 14u);

    ASSERT_TRUE(connection.sendMessage("abc"));
    EXPECT_EQ(scripted.sent(), frame);
    // An empty payload still yields a full 11-byte frame announcing length 000000000.
    connection.frameMessage("", frame);
    EXPECT_EQ(frame, std::string("\x1d"
                                 "000000000\x1e"));
}

TEST(MsgStreamSocketSend, SendsTheRestAfterAPartialSend)
{
    LogCapture log;
    ScriptedSocket scripted;
    // Each send accepts at most 1000 bytes, so the code must resend whatever is left.
    scripted.setMaxSendChunk(1000);
    MsgStreamSocket connection(&scripted.socket());
    // 2989 payload bytes plus 11 bytes of framing make a 3000-byte frame. The sends are therefore
    // 3000, then the 2000 left, then the last 1000.
    const std::string payload = patternBytes(3000 - 11);

    EXPECT_TRUE(connection.sendMessage(payload));
    EXPECT_EQ(scripted.sent(), frameOf(payload));
    EXPECT_EQ(scripted.sendSizes(), (std::vector<int>{3000, 2000, 1000}));
    // Two short sends lead to two resends, and each resend logs this line once.
    EXPECT_EQ(log.count("Sending next chunk..."), 2u);
    EXPECT_TRUE(log.contains("Failed to send all of data to '127.0.0.1:5556'. Sent only '1000' of '3000'."));
    EXPECT_TRUE(log.contains("Failed to send all of data to '127.0.0.1:5556'. Sent only '1000' of '2000'."));
}

TEST(MsgStreamSocketSend, RefusesAPayloadOverTheLimitWithoutSendingAnything)
{
    LogCapture log;
    ScriptedSocket scripted;
    MsgStreamSocket connection(&scripted.socket());
    // 64 MiB is 67108864 bytes. One byte more must be refused before anything is written to the
    // socket.
    EXPECT_FALSE(connection.sendMessage(std::string(64 * 1024 * 1024 + 1, 'x')));
    EXPECT_TRUE(scripted.sent().empty());
    EXPECT_TRUE(log.contains("Refusing to send a message of 67108865 bytes"));
    // The limit itself is allowed.
    EXPECT_TRUE(connection.sendMessage(std::string(64 * 1024 * 1024, 'x')));
}

TEST(MsgStreamSocketSend, ReportsFailuresByResultExceptAnAbortedConnection)
{
    // Each case arranges one send outcome and the exact line it must log. The 14 in the lines is
    // the framed size of "abc".
    struct Case
    {
        std::function<void(ScriptedSocket&)> arrange;
        const char* line;
    } cases[] = {
        {[](ScriptedSocket& s) { s.returnOnNextSend(-1); },
         "Failed to send data to '127.0.0.1:5556' with error code '-1' [data length was 14]"},
        {[](ScriptedSocket& s) { s.returnOnNextSend(0); },
         "Failed to send data to '127.0.0.1:5556' with error code '0' [data length was 14]"},
        {[](ScriptedSocket& s) { s.failNextSend(Poco::Net::ConnectionResetException(ECONNRESET)); },
         "Failed to send data to '127.0.0.1:5556'. Connection reset. Check if destination is alive"},
        {[](ScriptedSocket& s) { s.failNextSend(Poco::Net::ConnectionRefusedException(ECONNREFUSED)); },
         "Failed to send data to '127.0.0.1:5556'. Connection refused."},
        {[](ScriptedSocket& s) { s.failNextSend(Poco::TimeoutException("timed out", ETIMEDOUT)); },
         "Failed to send data to '127.0.0.1:5556'. Timeout with error 'timed out [110]'"},
        {[](ScriptedSocket& s) { s.failNextSend(Poco::IOException("Broken pipe", EPIPE)); },
         "Failed to send data to '127.0.0.1:5556' with error 'Broken pipe [32]'"},
    };
    // A fresh log, socket and connection per case, so that no outcome leaks into the next one.
    for (const auto& c : cases)
    {
        LogCapture log;
        ScriptedSocket scripted;
        c.arrange(scripted);
        MsgStreamSocket connection(&scripted.socket());
        EXPECT_FALSE(connection.sendMessage("abc")) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }

    // An aborted connection is the one failure here that is logged and then rethrown instead of
    // being reported through false.
    LogCapture log;
    ScriptedSocket scripted;
    scripted.failNextSend(Poco::Net::ConnectionAbortedException(ECONNABORTED));
    MsgStreamSocket connection(&scripted.socket());
    EXPECT_THROW(connection.sendMessage("abc"), Poco::Net::ConnectionAbortedException);
    EXPECT_TRUE(log.contains("Failed to send data to '127.0.0.1:5556'. Connection aborted."));
}

// ---------------------------------------------------------------------------
// Receiving frames

namespace
{
// One way a stream may arrive: the reads as the peer's bytes are cut, and the
// results of successive receiveMessage calls.
struct StreamCase
{
    // Case name, shown through SCOPED_TRACE when a check fails.
    const char* name;
    // Fills the scripted socket with the chunks, closes and empty reads that this stream arrives
    // as.
    std::function<void(ScriptedSocket&)> script;
    // Expected payload per call; none means the call returns false.
    std::vector<std::optional<std::string>> results;
    // A line every one of which must have been logged (may be empty).
    std::vector<std::string> lines;
};

std::string bigPayload()
{
    // Built once and reused. Marker bytes are replaced because a start byte inside a payload
    // begins a new frame, and an end byte would end this one early.
    static const std::string payload = []
    {
        std::string p = patternBytes(5000, 7);
        for (auto& c : p)
            if (c == '\x1d' || c == '\x1e')
                c = 'x';
        return p;
    }();
    return payload;
}
} // namespace

TEST(MsgStreamSocketReceive, HandsOutEveryFrameHoweverTheStreamIsCut)
{
    const std::string big = bigPayload();
    // Each case runs on a fresh socket. The receive calls follow the results list in order, and a
    // case that lists no log lines must log nothing at all.
    const std::vector<StreamCase> cases = {
        {"whole frame in one read", [](ScriptedSocket& s) { s.addChunk(frameOf("abc")); }, {"abc"}, {}},
        {"one byte per read",
         [](ScriptedSocket& s) { s.addChunks(frameOf("hello world"), 1); },
         {"hello world"},
         {}},
        {"two frames in one read",
         [](ScriptedSocket& s) { s.addChunk(frameOf("first") + frameOf("second")); },
         {"first", "second"},
         {}},
        {"header split after five digits",
         [](ScriptedSocket& s)
         {
             // The nine-digit length arrives over two reads, five digits and then four, and must
             // be joined.
             s.addChunk("\x1d"
                        "00000");
             s.addChunk("0003abc\x1e");
         },
         {"abc"},
         {}},
        {"stray prefix before a 5000-byte frame",
         [&](ScriptedSocket& s) { s.addChunks("xyz" + frameOf(big), 700); },
         {big},
         {}},
        {"long stray prefix in its own reads",
         [&](ScriptedSocket& s)
         {
             // 5000 stray bytes arrive in reads of 2000 and are dropped silently before the
             // frame's start byte; the frame then follows in 1999-byte reads.
             s.addChunks(std::string(5000, 'q'), 2000);
             s.addChunks(frameOf(big), 1999);
         },
         {big},
         {}},
        {"no data on a read, then the frame",
         [](ScriptedSocket& s)
         {
             // A read that yields no data is not the end of the stream; the next read still
             // delivers the frame.
             s.addNothing();
             s.addChunk(frameOf("abc"));
         },
         {"abc"},
         {}},
        {"frame with an empty payload",
         [](ScriptedSocket& s) { s.addChunk(frameOf("") + frameOf("next")); },
         {std::nullopt, "next"},
         {}},
        {"length mismatch",
         [](ScriptedSocket& s) { s.addChunk(frameOf("abc", 5) + frameOf("ok")); },
         {std::nullopt, "ok"},
         {"Message received does not match length 3 for 'abc'. Expecting '5'. Ignoring it."}},
        {"header that is not digits",
         [](ScriptedSocket& s)
         {
             // A letter among the digits makes the header unreadable. The buffer is discarded, and
             // the next frame is still found.
             s.addChunk("\x1d"
                        "0000a0003abc\x1e");
             s.addChunk(frameOf("later"));
         },
         {std::nullopt, "later"},
         {"RCV: could not read msg length data. Discarding unprocessedBuffer"}},
        {"negative header",
         [](ScriptedSocket& s)
         {
             // A sign is refused too, even though the digits after it would parse.
             s.addChunk("\x1d-00000003abc\x1e");
             s.addChunk(frameOf("later"));
         },
         {std::nullopt, "later"},
         {"RCV: could not read msg length data. Discarding unprocessedBuffer"}},
        {"header with blanks and separators",
         [](ScriptedSocket& s)
         {
             // Blanks and a thousands separator are refused as well, so the header must be nine
             // plain digits.
             s.addChunk("\x1d    1,003abc\x1e");
             s.addChunk(frameOf("later"));
         },
         {std::nullopt, "later"},
         {"RCV: could not read msg length data. Discarding unprocessedBuffer"}},
        {"header over the limit",
         [](ScriptedSocket& s)
         {
             // The header alone is refused because 999999999 exceeds 67108864. The abc behind it
             // is never handed out, while the following frame still is.
             s.addChunk("\x1d"
                        "999999999abc");
             s.addChunk(frameOf("later"));
         },
         {std::nullopt, "later"},
         {"RCV: msg length 999999999 exceeds the limit of 67108864 bytes"}},
        {"end of frame inside the header keeps the frame behind it",
         [](ScriptedSocket& s)
         {
             // The end byte after four digits ends a broken header. Only that part is discarded,
             // so the complete frame in the same read is still returned.
             s.addChunk("\x1d"
                        "0000\x1e" +
                        frameOf("kept"));
         },
         {std::nullopt, "kept"},
         {"RCV: could not read msg length data. Discarding unprocessedBuffer"}},
        {"end of frame without any header",
         [](ScriptedSocket& s)
         {
             // 22 bytes of text plus the end byte make the 23 bytes that the log reports as
             // discarded.
             s.addChunk("rest of a broken frame\x1e");
             s.addChunk(frameOf("later"));
         },
         {std::nullopt, "later"},
         {"RCV: end of frame without a frame header. Discarding 23 bytes"}},
        {"frame longer than announced",
         [](ScriptedSocket& s)
         {
             // 3 bytes are announced, but more arrive before the end byte, which fails the call
             // with the logged line.
             s.addChunk("\x1d"
                        "000000003abcdef");
             s.addChunk("ghi\x1e");
         },
         {std::nullopt},
         {"RCV: no end of frame within the announced length of 3 bytes"}},
        {"frame start inside a payload begins a new frame",
         [](ScriptedSocket& s)
         {
             // Nine bytes are announced, but a new start byte comes after three. The first frame
             // is dropped without a log line, and the first call returns the new frame.
             s.addChunk("\x1d"
                        "000000009abc" +
                        frameOf("new"));
         },
         {"new"},
         {}},
        {"close in the middle of a frame",
         [](ScriptedSocket& s)
         {
             // Ten bytes are announced and three sent before the peer closes. The call returns
             // false and logs the close.
             s.addChunk("\x1d"
                        "000000010abc");
             s.addClose();
         },
         {std::nullopt},
         {"No more data received from '127.0.0.1:5556'. Peer must have closed Socket"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScriptedSocket scripted;
        c.script(scripted);
        MsgStreamSocket connection(&scripted.socket());
        for (const auto& expected : c.results)
        {
            std::string message;
            // false means time-outs are not watched, so they are logged and reported through the
            // result instead of being thrown.
            bool received = connection.receiveMessage(message, false);
            EXPECT_EQ(received, expected.has_value());
            if (expected && received)
            {
                // Comparing with == inside EXPECT_TRUE keeps a 5000-byte payload out of the
                // failure message.
                EXPECT_TRUE(message == *expected) << "payload differs";
            }
        }
        for (const auto& line : c.lines)
            EXPECT_TRUE(log.contains(line)) << line;
        if (c.lines.empty())
        {
            // Cases that list no lines must log nothing, so silent drops such as stray prefixes
            // and empty payloads stay silent.
            EXPECT_EQ(log.lines().size(), 0u);
        }
        expectReadSizesWithinBounds(scripted);
    }
}

TEST(MsgStreamSocketReceive, AReceiveLimitRefusesALargerFrameFromItsHeader)
{
    const struct
    {
        const char* name;
        int limit;
        std::string header;
        bool received;
        const char* line;
    } cases[] = {
        {"a frame at the limit", 5, "000000005", true, ""},
        {"a frame one byte over the limit", 5, "000000006", false,
         "RCV: msg length 000000006 exceeds the limit of 5 bytes"},
        {"a limit above the largest payload stays the largest", 1000000000, "999999999", false,
         "RCV: msg length 999999999 exceeds the limit of 67108864 bytes"},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        LogCapture log;
        ScriptedSocket scripted;
        // The payload size is the announced length mod 100: 5, 6, and 99 for 999999999. Only the
        // first case ever reads it.
        const std::string payload(static_cast<size_t>(std::stoi(entry.header)) % 100, 'p');
        // Only the header arrives when the frame is refused: nothing of its payload is read.
        scripted.addChunk("\x1d" + entry.header);
        scripted.addChunk(payload + "\x1e");
        MsgStreamSocket connection(&scripted.socket());
        // The limit is set before the first read. A limit above 67108864 does not raise the
        // ceiling, as the third case shows.
        connection.setReceiveLimit(entry.limit);
        std::string message;
        EXPECT_EQ(connection.receiveMessage(message, false), entry.received);
        if (entry.received)
        {
            EXPECT_EQ(message, payload);
            EXPECT_EQ(log.lines().size(), 0u);
        }
        else
        {
            EXPECT_EQ(log.count(entry.line), 1u);
            // One pending step left means the payload chunk was never read, so the refusal came
            // from the header alone.
            EXPECT_EQ(scripted.pendingSteps(), 1u);
        }
    }
}

TEST(MsgStreamSocketReceive, ReadsNothingBeyondAFrameOnceItsHeaderIsKnown)
{
    ScriptedSocket scripted;
    const std::string first = frameOf("first payload");
    // "first payload" is 13 bytes, which makes a 24-byte frame, delivered one byte per read.
    scripted.addChunks(first, 1);
    scripted.addChunk(frameOf("second"));
    MsgStreamSocket connection(&scripted.socket());

    std::string message;
    ASSERT_TRUE(connection.receiveMessage(message, false));
    EXPECT_EQ(message, "first payload");
    // One read per byte of the frame and no more; the second frame is untouched.
    EXPECT_EQ(scripted.readSizes().size(), first.size());
    EXPECT_EQ(scripted.pendingSteps(), 1u);
    // After the header each read asks for exactly the rest of the frame.
    EXPECT_EQ(scripted.readSizes().back(), 1);
    // The first ten reads fetch the start byte and the nine digits. The eleventh then asks for all
    // 14 bytes still left of the 24-byte frame.
    EXPECT_EQ(scripted.readSizes()[10], static_cast<int>(first.size()) - 10);
}

TEST(MsgStreamSocketReceive, TwoFramesInOneReadNeedNoSecondRead)
{
    ScriptedSocket scripted;
    scripted.addChunk(frameOf("one") + frameOf("two"));
    MsgStreamSocket connection(&scripted.socket());
    std::string message;
    ASSERT_TRUE(connection.receiveMessage(message, false));
    EXPECT_EQ(message, "one");
    // The read count after the first frame. The second call must find its frame already buffered
    // and add no reads.
    const size_t reads = scripted.readSizes().size();
    ASSERT_TRUE(connection.receiveMessage(message, false));
    EXPECT_EQ(message, "two");
    EXPECT_EQ(scripted.readSizes().size(), reads);
}

TEST(MsgStreamSocketReceive, LargeFrameStaysWithinTheReadAndBufferBounds)
{
    // A 3 MB payload one read short of its end, then the rest: every read is
    // within 1..2000 and asks no more than the frame still needs.
    const std::string payload(3 * 1000 * 1000, 'p');
    // 3000011 bytes, fed to the connection in 2000-byte chunks.
    const std::string frame = frameOf(payload);
    ScriptedSocket scripted;
    scripted.addChunks(frame, 2000);
    MsgStreamSocket connection(&scripted.socket());
    std::string message;
    ASSERT_TRUE(connection.receiveMessage(message, false));
    EXPECT_EQ(message, payload);
    expectReadSizesWithinBounds(scripted);
    int total = 0;
    for (int size : scripted.readSizes())
        total += size;
    // The requested sizes add up to exactly the frame's size, so no read asked past the end byte.
    EXPECT_EQ(total, static_cast<int>(frame.size()));
}

TEST(MsgStreamSocketReceive, ReportsReceiveFailuresByResult)
{
    struct Case
    {
        std::shared_ptr<Poco::Exception> failure;
        const char* line;
    } cases[] = {
        {std::make_shared<Poco::Net::ConnectionRefusedException>(ECONNREFUSED),
         "Failed to receive data from '127.0.0.1:5556'. Connection refused. Check if destination is alive"},
        {std::make_shared<Poco::Net::ConnectionAbortedException>(ECONNABORTED),
         "Failed to receive data from '127.0.0.1:5556'. Connection aborted."},
        {std::make_shared<Poco::Net::ConnectionResetException>(ECONNRESET),
         "Failed to receive data from '127.0.0.1:5556'. Connection reset."},
        {std::make_shared<Poco::TimeoutException>("no data", ETIMEDOUT),
         "Failed to receive data from '127.0.0.1:5556'. Timeout with error 'no data [110]'"},
        {std::make_shared<Poco::IOException>("Socket operation attempted on non-socket", ENOTSOCK),
         "with error 'Socket operation attempted on non-socket [88]'. Socket found to closed by peer"},
        {std::make_shared<Poco::IOException>("bad descriptor", EBADF),
         "with error 'bad descriptor [9]'. Socket found to closed by peer"},
        {std::make_shared<Poco::Net::NetException>("Network is down", ENETDOWN),
         "Failed to receive data from '127.0.0.1:5556' with error 'Network is down [100]'"},
    };
    // Each failure is scripted as the outcome of the first read. Every kind listed here is logged
    // and turned into false, and none escapes.
    for (const auto& c : cases)
    {
        LogCapture log;
        ScriptedSocket scripted;
        scripted.addFailure(*c.failure);
        MsgStreamSocket connection(&scripted.socket());
        std::string message;
        EXPECT_FALSE(connection.receiveMessage(message, false)) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
}

TEST(MsgStreamSocketReceive, InvalidSocketAndWatchedTimeoutsReachTheCaller)
{
    LogCapture log;
    ScriptedSocket scripted;
    // An invalid socket is logged like a peer that has closed, but unlike the failures above it is
    // thrown to the caller.
    scripted.addFailure(Poco::Net::InvalidSocketException());
    MsgStreamSocket connection(&scripted.socket());
    std::string message;
    EXPECT_THROW(connection.receiveMessage(message, false), Poco::Net::InvalidSocketException);
    EXPECT_TRUE(log.contains("Socket found to closed by peer"));

    // A time-out in the middle of a frame: thrown when watched, unlogged, and
    // the partial frame is completed by the next call.
    log.clear();
    scripted.addChunk("\x1d"
                      "000000005ab");
    scripted.addFailure(Poco::TimeoutException("no data", ETIMEDOUT));
    scripted.addChunk("cde\x1e");
    // The header and ab already read stay in the connection's buffer, so the next call needs only
    // cde and the end byte.
    EXPECT_THROW(connection.receiveMessage(message, true), Poco::TimeoutException);
    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(connection.receiveMessage(message, true));
    EXPECT_EQ(message, "abcde");
}

TEST(MsgStreamSocketReceive, NeverConnectedSocketThrowsInvalidSocket)
{
    // Default-constructed, so there is no socket behind the connection to read from.
    MsgStreamSocket connection;
    std::string message;
    EXPECT_THROW(connection.receiveMessage(message, false), Poco::Net::InvalidSocketException);
}

TEST(MsgStreamSocketReceive, LengthMismatchLineHidesTheClusterSecretAndIsCut)
{
    LogCapture log;
    ScriptedSocket scripted;
    // The key's value must be masked and the 2000-character info field cut, so every logged line
    // stays under 1224 characters.
    const std::string text = R"({"cluster_secret_key":"ABCDEFGHIJ1234567","msg_name":"Connect","info":")" +
                             std::string(2000, 'i') + "\"}";
    // The announced length is one more than the text, which triggers the mismatch line that quotes
    // the payload.
    scripted.addChunk(frameOf(text, static_cast<long>(text.size()) + 1));
    MsgStreamSocket connection(&scripted.socket());
    std::string message;
    EXPECT_FALSE(connection.receiveMessage(message, false));
    ASSERT_EQ(log.count("does not match length"), 1u);
    for (const auto& line : log.lines())
    {
        EXPECT_EQ(line.find("ABCDEFGHIJ1234567"), std::string::npos);
        EXPECT_NE(line.find(R"("cluster_secret_key":"***")"), std::string::npos);
        EXPECT_LT(line.size(), 1024u + 200u);
    }
}

TEST(MsgStreamSocketReceive, LogLinesKeepThePeerOfAResetConnection)
{
    LogCapture log;
    ScriptedSocket scripted;
    MsgStreamSocket connection(&scripted.socket());
    scripted.forgetPeer();
    scripted.addFailure(Poco::Net::ConnectionResetException(ECONNRESET));
    std::string message;
    EXPECT_FALSE(connection.receiveMessage(message, false));
    EXPECT_TRUE(log.contains("Failed to receive data from '127.0.0.1:5556'. Connection reset."));
}

TEST(MsgStreamSocketReceive, ExtractMessageReportsTheHeaderOfTheFrameInProgress)
{
    ScriptedSocket scripted;
    MsgStreamSocket connection(&scripted.socket());
    int messageLength = -1;
    int frameLength = -1;
    std::string message;
    // With nothing buffered, extractMessage returns false and reports both lengths as 0.
    EXPECT_FALSE(connection.extractMessage(0, messageLength, frameLength, message));
    EXPECT_EQ(messageLength, 0);
    EXPECT_EQ(frameLength, 0);

    // Bytes arrive through the socket, a partial frame stays in the buffer.
    scripted.addChunk("\x1d"
                      "000000004ab");
    // The time-out stops the call while the partial frame is still buffered.
    scripted.addFailure(Poco::TimeoutException(ETIMEDOUT));
    EXPECT_THROW(connection.receiveMessage(message, true), Poco::TimeoutException);
    EXPECT_FALSE(connection.extractMessage(0, messageLength, frameLength, message));
    EXPECT_EQ(messageLength, 4);
    // 1 start byte + 9 digits + 4 payload bytes + 1 end byte = 15, even though only 12 bytes have
    // arrived.
    EXPECT_EQ(frameLength, 15);
}

TEST(MsgStreamSocketReceive, SendAndReceiveNeedsANonEmptyReply)
{
    ScriptedSocket scripted;
    // The second frame has an empty payload, which sendAndReceive treats as failure even though a
    // frame arrived.
    scripted.addChunk(frameOf("reply") + frameOf(""));
    MsgStreamSocket connection(&scripted.socket());
    std::string reply;
    EXPECT_TRUE(connection.sendAndReceive("request", reply));
    EXPECT_EQ(reply, "reply");
    EXPECT_EQ(scripted.sent(), frameOf("request"));
    EXPECT_FALSE(connection.sendAndReceive("again", reply));
}

// ---------------------------------------------------------------------------
// Receiving files

class MsgStreamSocketFile : public ::testing::Test
{
protected:
    // Members are built in declaration order: the tree before the target path drawn from it, and
    // the scripted socket before the connection that borrows it.
    TempTree tree;
    ScriptedSocket scripted;
    MsgStreamSocket connection{&scripted.socket()};
    std::string target = tree.path("received.bin");

    // Receives the announcing message first, as a real conversation does.
    void receiveAnnouncement()
    {
        std::string message;
        ASSERT_TRUE(connection.receiveMessage(message, false));
        ASSERT_EQ(message, "announce");
    }
};

TEST_F(MsgStreamSocketFile, EmptyFileIsCreatedWithoutReadingOrLogging)
{
    LogCapture log;
    // A zero-byte file is still created on disk, with no read and no log line.
    EXPECT_EQ(connection.receiveFile(target, 0), 0u);
    EXPECT_TRUE(Poco::File(target).exists());
    EXPECT_EQ(readFile(target), "");
    EXPECT_TRUE(scripted.readSizes().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MsgStreamSocketFile, FileAlreadyBufferedIsWrittenWithoutReading)
{
    // The announcing frame cut so that the first read before its header is
    // known takes the file and the next frame with it.
    const std::string file = patternBytes(500);
    // One chunk holds the announcement, the 500 file bytes and the next frame, so the first read
    // buffers all of it.
    scripted.addChunk(frameOf("announce") + file + frameOf("next"));
    receiveAnnouncement();
    const size_t reads = scripted.readSizes().size();
    EXPECT_EQ(connection.receiveFile(target, file.size()), file.size());
    EXPECT_EQ(readFile(target), file);
    // No new reads happen: receiveFile takes the 500 bytes from the buffer and leaves the next
    // frame there.
    EXPECT_EQ(scripted.readSizes().size(), reads);

    std::string message;
    ASSERT_TRUE(connection.receiveMessage(message, false));
    EXPECT_EQ(message, "next");
}

// A link planted at the target's name is replaced by the received file; the file
// it names is never written.
TEST_F(MsgStreamSocketFile, ALinkPlantedAtTheTargetIsNotFollowed)
{
    const std::string victim = tree.write("victim", "precious");
    // Before the transfer, target becomes a symbolic link to victim.
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    const std::string file = patternBytes(500);
    scripted.addChunk(frameOf("announce") + file);
    receiveAnnouncement();
    EXPECT_EQ(connection.receiveFile(target, file.size()), file.size());
    EXPECT_EQ(readFile(target), file);
    // The victim keeps its content, so the link itself was replaced rather than written through.
    EXPECT_EQ(readFile(victim), "precious");
}

TEST_F(MsgStreamSocketFile, ReadsNeverTakeBytesBeyondTheFile)
{
    const std::string file = patternBytes(4321);
    scripted.addChunk(frameOf("announce"));
    scripted.addChunk(file.substr(0, 100));
    // The file's tail shares a chunk with the next frame. receiveFile must stop at byte 4321 and
    // leave that frame for receiveMessage.
    scripted.addChunk(file.substr(100) + frameOf("next"));
    receiveAnnouncement();
    EXPECT_EQ(connection.receiveFile(target, file.size()), file.size());
    EXPECT_EQ(readFile(target), file);
    for (int size : scripted.readSizes())
        EXPECT_LE(size, 2000);
    std::string message;
    ASSERT_TRUE(connection.receiveMessage(message, false));
    EXPECT_EQ(message, "next");
}

TEST_F(MsgStreamSocketFile, PeerClosingHalfwayEndsTheTransferAtOnce)
{
    LogCapture log;
    const std::string file = patternBytes(3000);
    scripted.addChunk(frameOf("announce"));
    scripted.addChunk(file.substr(0, 1500));
    scripted.addClose();
    receiveAnnouncement();
    // Only the 1500 bytes that arrived are reported, without waiting for the rest.
    EXPECT_EQ(connection.receiveFile(target, file.size()), 1500u);
    EXPECT_TRUE(log.contains("No more data received from '127.0.0.1:5556'. Peer must have closed Socket"));
}

TEST_F(MsgStreamSocketFile, TimeoutCarriesOnAndOtherFailuresEndTheTransfer)
{
    LogCapture log;
    const std::string file = patternBytes(3000);
    // No announcement here: the file bytes are the first data on the connection.
    scripted.addChunk(file.substr(0, 1000));
    scripted.addFailure(Poco::TimeoutException("stalled", ETIMEDOUT));
    scripted.addChunk(file.substr(1000, 1000));
    scripted.addFailure(Poco::Net::ConnectionResetException(ECONNRESET));
    scripted.addChunk(file.substr(2000));
    // The time-out after 1000 bytes is logged and the transfer goes on. The reset after 2000 bytes
    // ends it, so the last 1000 bytes are never read.
    EXPECT_EQ(connection.receiveFile(target, file.size()), 2000u);
    EXPECT_EQ(readFile(target), file.substr(0, 2000));
    EXPECT_TRUE(log.contains("Failed to receive file '" + target +
                             "' from '127.0.0.1:5556'. Timeout with error 'stalled [110]'"));
    EXPECT_TRUE(
        log.contains("Failed to receive file '" + target + "' from '127.0.0.1:5556'. Connection reset."));
}

TEST_F(MsgStreamSocketFile, UnwritableTargetStillTakesTheAnnouncedBytes)
{
    // The parent directory does not exist, so opening the target fails.
    const std::string badTarget = tree.path("missing-directory/received.bin");
    for (size_t size : {size_t(0), size_t(10), size_t(2500)})
    {
        SCOPED_TRACE(size);
        LogCapture log;
        scripted.addChunk(frameOf("announce") + std::string(size, 'f') + frameOf("next"));
        receiveAnnouncement();
        // The result differs from the announced size even for 0 bytes, yet the bytes are still
        // consumed, as the next frame shows.
        EXPECT_NE(connection.receiveFile(badTarget, size), size);
        EXPECT_TRUE(log.contains("Failed to open the receive file '" + badTarget + "'"));
        std::string message;
        ASSERT_TRUE(connection.receiveMessage(message, false));
        EXPECT_EQ(message, "next");
    }
}

TEST_F(MsgStreamSocketFile, FailedWriteGivesAFailedCountAndKeepsTheStreamInStep)
{
    // /dev/full accepts the open but fails writes for lack of space, which gives a real write
    // failure.
    if (!Poco::File("/dev/full").exists())
        GTEST_SKIP() << "no /dev/full";
    LogCapture log;
    const std::string file = patternBytes(300 * 1000);
    scripted.addChunk(frameOf("announce"));
    scripted.addChunks(file, 2000);
    scripted.addChunk(frameOf("next"));
    receiveAnnouncement();
    EXPECT_NE(connection.receiveFile("/dev/full", file.size()), file.size());
    // stdio may buffer the failing data until fclose, so the error can surface at either point.
    EXPECT_TRUE(log.contains("ReceiveFile ***** file '/dev/full' - failed to write all") ||
                log.contains("Failed to fclose the receive file '/dev/full'"));
    std::string message;
    ASSERT_TRUE(connection.receiveMessage(message, false));
    EXPECT_EQ(message, "next");
}

// Refused files: the announced bytes, buffered or still on the way, are taken
// off the connection and written nowhere, and the next frame is read in step.
TEST_F(MsgStreamSocketFile, DiscardedBytesLeaveTheStreamInStepAndWriteNothing)
{
    // The sizes cover empty, small, more than one 2000-byte read, and several reads.
    for (size_t size : {size_t(0), size_t(10), size_t(2500), size_t(9000)})
    {
        SCOPED_TRACE(size);
        const std::string file = patternBytes(size);
        // A third of the bytes come in the announcement's read and so are already buffered. The
        // rest follow in 700-byte reads.
        scripted.addChunk(frameOf("announce") + file.substr(0, size / 3));
        scripted.addChunks(file.substr(size / 3), 700);
        scripted.addChunk(frameOf("next"));
        receiveAnnouncement();
        EXPECT_EQ(connection.discardBytes(size), size);
        for (int read : scripted.readSizes())
            EXPECT_LE(read, 2000);
        std::string message;
        ASSERT_TRUE(connection.receiveMessage(message, false));
        EXPECT_EQ(message, "next");
    }
    // The temp tree must stay empty, because discarded bytes go to no file.
    Poco::File directory(tree.root());
    std::vector<std::string> names;
    directory.list(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(MsgStreamSocketFile, DiscardingStopsWhenThePeerCloses)
{
    scripted.addChunk(frameOf("announce") + patternBytes(1200));
    scripted.addClose();
    receiveAnnouncement();
    // Once the close is seen, only the 1200 bytes present are counted, not the 5000 asked for.
    EXPECT_EQ(connection.discardBytes(5000), 1200u);
}

// ---------------------------------------------------------------------------
// Real connections on the loopback interface

TEST(MsgStreamSocketLoopback, FrameFileFrameConversationIsByteIdentical)
{
    TempTree tree;
    // The sizes are zero, one, values around the 2000-byte read bound, and 5 MB plus 7 bytes,
    // which outgrows the socket buffers.
    for (size_t size :
         {size_t(0), size_t(1), size_t(1999), size_t(2000), size_t(2001), size_t(5 * 1000 * 1000 + 7)})
    {
        SCOPED_TRACE(size);
        // Seeded by size, so each round's content differs.
        const std::string content = patternBytes(size, static_cast<unsigned>(size));
        const std::string source = tree.write("send-" + std::to_string(size), content);
        const std::string target = tree.path("recv-" + std::to_string(size));

        LoopbackConnection pair;
        // The sender runs on its own thread because the large file does not fit in the socket
        // buffers, and its sends would block until the receiver reads.
        auto sender =
            std::async(std::launch::async,
                       [&]
                       {
                           MsgStreamSocket out(&pair.client);
                           bool ok = out.sendMessage("{\"input_file_size\":" + std::to_string(size) + "}");
                           // The file goes out as raw bytes between two framed messages and must
                           // be sent in full.
                           ok = ok && Utils::sendFile(pair.client, source) == static_cast<Poco::Int64>(size);
                           ok = ok && out.sendMessage("after the file");
                           return ok;
                       });
        MsgStreamSocket in(&pair.accepted);
        std::string message;
        ASSERT_TRUE(in.receiveMessage(message, false));
        EXPECT_EQ(message, "{\"input_file_size\":" + std::to_string(size) + "}");
        EXPECT_EQ(in.receiveFile(target, size), size);
        ASSERT_TRUE(in.receiveMessage(message, false));
        EXPECT_EQ(message, "after the file");
        // get() waits for the sender and yields whether all three sends succeeded.
        EXPECT_TRUE(sender.get());
        EXPECT_TRUE(TempTree::read(target) == content);
    }
}

TEST(MsgStreamSocketLoopback, PeerClosingEndsReceivingWithFalse)
{
    LoopbackConnection pair;
    MsgStreamSocket in(&pair.accepted);
    MsgStreamSocket out(&pair.client);
    ASSERT_TRUE(out.sendMessage("only"));
    // The frame sent before closing is still delivered; only the call after it sees the close.
    Utils::closeSocket(pair.client);
    std::string message;
    ASSERT_TRUE(in.receiveMessage(message, false));
    EXPECT_FALSE(in.receiveMessage(message, false));
}

TEST(MsgStreamSocketLoopback, ReceiveTimeOutIsThrownOnlyWhenWatched)
{
    LogCapture log;
    LoopbackConnection pair;
    // 100 ms receive time-out: Timespan takes seconds and microseconds.
    pair.accepted.setReceiveTimeout(Poco::Timespan(0, 100 * 1000));
    MsgStreamSocket in(&pair.accepted);
    MsgStreamSocket out(&pair.client);
    std::string message;
    // Nothing was sent and the time-out is not watched, so it is logged with the peer's address
    // and the call returns false.
    EXPECT_FALSE(in.receiveMessage(message, false));
    EXPECT_TRUE(
        log.contains("Failed to receive data from '" + pair.client.address().toString() + "'. Timeout"));

    // Half a frame, then silence: the watcher gets the time-out and the frame
    // completes on a later call.
    ASSERT_EQ(pair.client.sendBytes("\x1d"
                                    "000000005ab",
                                    12),
              12);
    EXPECT_THROW(in.receiveMessage(message, true), Poco::TimeoutException);
    ASSERT_EQ(pair.client.sendBytes("cde\x1e", 4), 4);
    ASSERT_TRUE(in.receiveMessage(message, true));
    EXPECT_EQ(message, "abcde");
}

TEST(MsgStreamSocketLoopback, SenderClosingMidFileEndsTheTransferAtOnce)
{
    TempTree tree;
    LoopbackConnection pair;
    const std::string half = patternBytes(50 * 1000);
    MsgStreamSocket out(&pair.client);
    ASSERT_TRUE(out.sendMessage("announce"));
    // 50000 bytes are sent of the 100000 announced below, and then the client closes.
    ASSERT_EQ(pair.client.sendBytes(half.data(), static_cast<int>(half.size())),
              static_cast<int>(half.size()));
    Utils::closeSocket(pair.client);

    MsgStreamSocket in(&pair.accepted);
    std::string message;
    ASSERT_TRUE(in.receiveMessage(message, false));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(in.receiveFile(tree.path("half.bin"), 2 * half.size()), half.size());
    // Five seconds bounds the call: it must return on the close instead of waiting for the missing
    // 50000 bytes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(TempTree::read(tree.path("half.bin")) == half);
}

TEST(MsgStreamSocketLoopback, PeerKilledMidSendDoesNotKillTheProcess)
{
    // Port 0 lets the system pick a free port, which the next line reads back.
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    const Poco::UInt16 port = server.address().port();
    // The peer says on this pipe that the message has begun to arrive.
    int received[2];
    ASSERT_EQ(::pipe(received), 0);
    // The forked child plays the peer using plain system calls.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The peer: connects, reads a little, says so, then waits to be killed.
        ::close(received[0]);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // _exit ends the child without running the parent's gtest and static teardown.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            ::_exit(1);
        char buffer[1000];
        // One byte on the pipe tells the parent that the send has begun to reach the peer.
        if (::recv(fd, buffer, sizeof(buffer), 0) > 0)
            (void)::write(received[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(received[1]);
    // Blocks until the child has connected.
    Poco::Net::StreamSocket accepted = server.acceptConnection();
    // The peer dies once the send is under way: having read only the start,
    // it leaves the rest of the message in the send for good.
    std::thread killer(
        [child, pipe = received[0]]
        {
            char said = 0;
            // Retries reads that a signal cut short. If the child exits without writing, the read
            // sees the pipe's end and the kill still follows.
            while (::read(pipe, &said, 1) < 0 && errno == EINTR)
            {
            }
            ::kill(child, SIGKILL);
        });
    LogCapture log;
    MsgStreamSocket out(&accepted);
    // Far more than the socket buffers hold, so the send is still running when
    // the peer dies.
    bool sent = out.sendMessage(std::string(48 * 1024 * 1024, 'x'));
    killer.join();
    ::close(received[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Reaching this line shows that writing to the dead peer did not end the process by signal;
    // the send reports false instead.
    EXPECT_FALSE(sent);
    // Whatever comes next on the dead connection is a failure, not a signal.
    EXPECT_FALSE(out.sendMessage("more"));
}
