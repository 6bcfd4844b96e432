#include <gtest/gtest.h>

#include <string>

#include "Platform.h"
#include "support/LogCapture.h"

namespace
{

TEST(LogSink, SinkReceivesTheTextExactlyAsFormatted)
{
    LogCapture capture;
    Log(LogType::Error, "x=%d %s", 5, "y");
    Log(LogType::Info, "ends with a line feed\n");
    Log(LogType::Warning, "%s", "");
    ASSERT_EQ(capture.Lines().size(), 3u) << capture.Dump();
    EXPECT_EQ(capture.Lines()[0].nLevel, 3);
    EXPECT_EQ(capture.Lines()[0].strText, "x=5 y");
    EXPECT_EQ(capture.Lines()[1].nLevel, 2);
    EXPECT_EQ(capture.Lines()[1].strText, "ends with a line feed\n");
    EXPECT_EQ(capture.Lines()[2].strText, "");
}

// Messages longer than the 1 KiB first buffer arrive whole up to the bound; longer ones are
// cut there and say how much they dropped (a script's error of megabytes is not the host's to
// hold).
TEST(LogSink, LongMessagesArriveWholeUpToTheBound)
{
    LogCapture capture;
    const std::string strFits(luahost::max_log_line - 3, 'a');
    Log(LogType::Report, "%s|%d", strFits.c_str(), 42);
    const std::string strBig(100 * 1024, 'b');
    Log(LogType::Report, "%s|%d", strBig.c_str(), 42);
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[0].nLevel, 0);
    EXPECT_EQ(capture.Lines()[0].strText, strFits + "|42");
    const size_t uDropped = strBig.size() + 3 - luahost::max_log_line;
    EXPECT_EQ(capture.Lines()[1].strText, std::string(luahost::max_log_line, 'b') + "... [" +
                                              std::to_string(uDropped) + " bytes dropped]");
}

// The sink runs without the sink lock held, so a sink may log itself.
int g_nDepth = 0;
void ReentrantSink(int nLevel, const char* pszText, void* pvUser)
{
    static_cast<std::string*>(pvUser)->append(pszText);
    if (g_nDepth++ == 0)
        Log(LogType::Error, "inner %d", nLevel);
}

TEST(LogSink, SinkMayLog)
{
    std::string strSeen;
    g_nDepth = 0;
    SetLogSink(&ReentrantSink, &strSeen);
    Log(LogType::Info, "outer");
    SetLogSink(NULL, NULL);
    EXPECT_EQ(strSeen, "outerinner 2");
}

TEST(LogSink, DefaultSinkWritesOneLinePerMessageToStderr)
{
    {
        LogCapture capture;
        Log(LogType::Info, "captured");
    } // restores the default sink
    ::testing::internal::CaptureStderr();
    Log(LogType::Error, "plain %d", 1);
    Log(LogType::Warning, "has its own line feed\n");
    const std::string strErr = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(strErr, "[3] plain 1\n[1] has its own line feed\n");
}

} // namespace
