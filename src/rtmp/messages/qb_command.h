// QBCommand and QBControl: builders of AMF0 command/data messages and of protocol control
// messages, and the reader of received command messages.
//
// Contract: a builder is owned by its caller on one thread; getCommandResponse, getDataResponse
// and getControlResponse hand back a new QBMessage that the caller owns (usually queued at once).
// A command holds its method, transaction id, command object and arguments as QBData values, so
// the arrays they reach are released with it. Nothing blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "rtmp/messages/qb_message.h"
#include "rtmp/messages/qb_serializer.h"

constexpr int kMsgCmd = 20;
constexpr int kMsgData = 18;

// The method names a received command can be mapped to, sorted without regard to case.
extern const char* const g_pstrCmd[16];

class QBCommand : public QBCSerializer {
public:
    QBCommand();
    QBCommand(unsigned char type, const unsigned char* data, int len);
    QBCommand(const QBCommand& other);
    ~QBCommand() override;
    QBCommand& operator=(const QBCommand&) = delete;

    void setMethodName(const char* name) { m_method = name; }
    void setResponseSuccess() { m_method = "_result"; }
    void setResponseFailure() { m_method = "_error"; }
    void setTrxID(const QBData& id) { m_trxId = id; }
    void setUserArg(const QBData& value) { m_userArgs.push_back(value); }
    void setUserArg(const unsigned char* bytes, unsigned len);
    void clearUserArgs();
    void setResponseData(GlintStringPtr name, const QBData& value);
    void setInfoProperty(GlintStringPtr name, const QBData& value);
    void setInfoObj(GlintStringPtr level, GlintStringPtr code, GlintStringPtr description, const char* details);

    QBMessage* getCommandResponse();
    QBMessage* getDataResponse();
    void serializeCommandResponse();
    void serializeDataResponse();

    const QBData& getArg(int i) const;
    size_t getArgCount() const { return m_userArgs.size(); }
    int getCommandCode() const { return m_code; }
    const QBData& getMethod() const { return m_method; }
    const QBData& getTrxID() const { return m_trxId; }
    const QBData& getCommandObject() const { return m_cmdObject; }

    void init(unsigned char type, int len);
    static int mapCommand(const char* name);

private:
    void SerializeBody(bool command);
    QBMessage* MakeMessage(int type);

    int m_code = 0;
    QBData m_method;
    QBData m_trxId;
    QBData m_cmdObject;
    std::vector<QBData> m_userArgs;
    uint8_t* m_rawArgs = nullptr;
    unsigned m_rawLen = 0;
};

struct QBControlData {
    QBControlData(const QBData& value, int width) : m_width(width), m_value(value) {}
    QBControlData(const QBControlData& other) = default;
    int m_width;
    QBData m_value;
};

class QBControl : public QBCSerializer {
public:
    QBControl() = default;
    QBControl(unsigned char id, const unsigned char* data, int len) : QBCSerializer(data, len), m_ctrlId(id), m_msgType(id) {}

    void setCtrlID(int id) { m_msgType = static_cast<uint32_t>(id); }
    int getCtrlID() const { return m_ctrlId; }
    void setUserArg(const QBData& value, int width);
    QBMessage* getControlResponse();

private:
    int m_ctrlId = 0;
    uint32_t m_msgType = 0;
    std::vector<QBControlData> m_args;
};
