// Status: one status a server sent (code, level, description, info, url), as the status sinks
// record it and the server connection reads it.
//
// Contract: a value; copies are independent. A null text given to the constructor leaves its
// field empty. Any thread; nothing blocks.
#pragma once

#include <ostream>
#include <string>

class Status {
public:
    // getCode() values: the codes the server connection tells apart; kOther for any other text.
    enum Code {
        kConnectSuccess = 0, kConnectFailed = 1, kConnectRejected = 2, kConnectClosed = 3, kCallFailed = 4,
        kOriginNotFound = 5, kPublishStart = 6, kPublishBadName = 7, kRecordNoAccess = 8, kUnpublishSuccess = 9,
        kOther = 10,
    };

    Status(const char* code, const char* level, const char* description, const char* info, const char* url);

    // Compared exactly: letter case matters.
    int getCode() const;
    bool status() const { return m_level == "status"; }
    bool error() const { return m_level == "error"; }
    const std::string& code() const { return m_code; }
    const std::string& level() const { return m_level; }
    const std::string& description() const { return m_description; }
    std::string getInfo() const { return m_info; }
    std::string getUrl() const { return m_url; }

    void write(std::ostream& out) const;

private:
    std::string m_code;
    std::string m_level;
    std::string m_description;
    std::string m_info;
    std::string m_url;
};

std::ostream& operator<<(std::ostream& out, const Status& status);
