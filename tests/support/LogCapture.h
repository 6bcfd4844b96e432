// Captures every log line for the lifetime of the object, so tests can assert on the exact
// texts, levels, kinds and owners the library writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform.h"

class LogCapture
{
public:
    struct Line
    {
        int nLevel;
        std::string strText;
        luahost::log_kind eKind;
        XLuaScript* pScript;
        XLuaGroup* pGroup;
        void* pvUser;
    };

    LogCapture() { luahost::set_log_handler(&LogCapture::Handler, this); }
    ~LogCapture() { SetLogSink(NULL, NULL); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Line>& Lines() const { return m_vecLines; }
    void Clear() { m_vecLines.clear(); }

    // True when some line at nLevel equals strText exactly.
    bool Has(int nLevel, const std::string& strText) const
    {
        for (const Line& line : m_vecLines)
            if (line.nLevel == nLevel && line.strText == strText)
                return true;
        return false;
    }

    // True when some line at nLevel begins with strPrefix.
    bool HasPrefix(int nLevel, const std::string& strPrefix) const
    {
        for (const Line& line : m_vecLines)
            if (line.nLevel == nLevel && line.strText.compare(0, strPrefix.size(), strPrefix) == 0)
                return true;
        return false;
    }

    // The failed-check line for a condition in a function, whatever its source line number.
    bool HasFailedCheck(const std::string& strCondition, const std::string& strSource,
                        const std::string& strFunction) const
    {
        const std::string strHead = "ZQLOG_FAILED_JUMP(" + strCondition + ") at " + strSource + ":";
        const std::string strTail = " in " + strFunction;
        for (const Line& line : m_vecLines)
        {
            const std::string& s = line.strText;
            if (line.nLevel == 3 && s.size() > strHead.size() + strTail.size() &&
                s.compare(0, strHead.size(), strHead) == 0 &&
                s.compare(s.size() - strTail.size(), strTail.size(), strTail) == 0)
                return true;
        }
        return false;
    }

    // Every captured text joined by line feeds, for failure messages.
    std::string Dump() const
    {
        std::string strAll;
        for (const Line& line : m_vecLines)
            strAll += std::to_string(line.nLevel) + ": " + line.strText + "\n";
        return strAll;
    }

private:
    static void Handler(const luahost::log_line& line, void* pvUser)
    {
        static_cast<LogCapture*>(pvUser)->m_vecLines.push_back(
            {line.level, line.text, line.kind, line.script, line.group, line.user});
    }

    std::vector<Line> m_vecLines;
};
