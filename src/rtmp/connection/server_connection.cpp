// VRNInfo: connect with redirects and authentication, publish and unpublish with their waits,
// disconnect, the plain calls and the version and rejection parsers.
#include "rtmp/connection/server_connection.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/system/assertion.h"
#include "base/threads/sync_object.h"
#include "rtmp/connection/status_sinks.h"
#include "rtmp/messages/qb_simple_parser.h"
#include "rtmp/transport/rtmp_logger.h"
#include "rtmp/messages/str_util.h"
#include "rtmp/net/url_resolution.h"

using kaze::OS::kInfinite;

namespace {

// Strips blanks only, not tabs or line ends. Text of nothing but blanks gives an empty string,
// which must be caught first because `b` is then npos.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A whole number of at most four digits at `pos`, 0 when there is none.
int Number(const std::string& text, size_t pos) {
    int value = 0;
    // Stopping after four digits keeps the value at 9999 or less, so a long run of digits from a
    // server cannot overflow the int. isdigit needs the unsigned cast for characters above 127.
    for (int digits = 0; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && digits < 4; ++pos, ++digits)
        value = value * 10 + (text[pos] - '0');
    return value;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Scheme(const std::string& url) {
    auto colon = url.find("://");
    return colon == std::string::npos ? std::string() : Lower(url.substr(0, colon));
}

// A URL that does not parse matches nothing, not even itself. Connect then withholds the
// authentication string.
bool SameHost(const std::string& a, const std::string& b) {
    UrlResolution ua(a.c_str()), ub(b.c_str());
    return ua.IsValid() && ub.IsValid() && StrEqual(ua.GetHost().c_str(), ub.GetHost().c_str());
}

}  // namespace

VRNInfo::VRNInfo(IConnectionSink* sink) : m_sink(sink) {}

// Sends no unpublish commands; a caller that wants the streams ended in order calls Disconnect
// first.
VRNInfo::~VRNInfo() { ReleaseNetConnection(); }

bool VRNInfo::SetConfig(const tConnectionTimeout& config) {
    // The time-outs are read when a wait starts, so a change applies from the next wait and not to
    // one under way.
    m_timeouts = config;
    return true;
}

void VRNInfo::Cancel() {
    // The lock is held across Wake and Interrupt. WaitFor and the dialogue's end clear these
    // pointers under the same lock before the objects can go, so neither call reaches a deleted
    // one.
    std::lock_guard<std::mutex> g(m_waitingLock);
    m_cancelled = true;
    if (m_waiting) m_waiting->Wake();
    if (m_container) m_container->Interrupt(m_dialogue);
}

bool VRNInfo::Cancelled() {
    std::lock_guard<std::mutex> g(m_waitingLock);
    return m_cancelled;
}

bool VRNInfo::WaitFor(CStatusWaiter& sink, unsigned ms) {
    {
        // Testing the flag and registering the sink under one lock leaves no gap. A Cancel either
        // came before and is seen here, or comes after and finds the sink to wake.
        std::lock_guard<std::mutex> g(m_waitingLock);
        // False means only that the time did not run out. Callers must ask Cancelled() or look at
        // the statuses to learn why the wait ended.
        if (m_cancelled) return false;
        m_waiting = &sink;
    }
    // The lock is free during the wait; otherwise neither Cancel nor a close on the read thread
    // could get in to wake it.
    const bool timedOut = sink.waitForResponse(ms);
    std::lock_guard<std::mutex> g(m_waitingLock);
    m_waiting = nullptr;
    return timedOut;
}

// Clears every pointer it frees, so it can be called again, or with nothing connected, without
// effect. Every stream entry goes too, and pointers handed out by getNetStream end here.
void VRNInfo::ReleaseNetConnection() {
    // The net connection deletes its streams; their sinks go after them.
    if (m_pNC) IVRDestroyNetConnection(m_pNC);
    m_pNC = nullptr;
    for (auto& [name, entry] : m_streams) delete entry.sink;
    m_streams.clear();
    delete m_pNCSink;
    m_pNCSink = nullptr;
}

std::list<Status> VRNInfo::TakeStatuses(CStatusWaiter& sink, bool keepAfterFirst) {
    // One hold of the lock spans the read and the write back, so a status added under it cannot
    // slip in between and be lost.
    kaze::OS::Lock l(sink.Lock(), kInfinite);
    std::list<Status> list = sink.getStatusList();
    std::list<Status> rest;
    // With A, B and C in the list, the caller gets all three while B and C also stay in the sink.
    // Callers that keep the rest must therefore act on the first one only.
    if (keepAfterFirst && !list.empty()) rest.assign(std::next(list.begin()), list.end());
    sink.setStatusList(rest);
    return list;
}

// ---- parsers

double VRNInfo::getServerVersion(const std::string& text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return 0;
    size_t first = text.find(',', slash + 1);
    if (first == std::string::npos) return 0;
    int major = Number(text, slash + 1);
    // The minor number counts only when another comma follows it: "X/3,5,7,1" gives 3.5, but
    // "X/3,5" gives 3.0. The cap keeps a minor of 12 from spilling into the major number:
    // "X/3,12,0" gives 3.9, not 4.2.
    int minor = text.find(',', first + 1) != std::string::npos ? Number(text, first + 1) : 0;
    return major + std::min(minor, 9) / 10.0;
}

// "[ code=7; authmod=abc ]" gives the code "7" and the authmod "abc". The result tells only
// whether an authmod was found, even an empty one. An output without its item keeps the caller's
// value, and a repeated item overwrites the earlier one.
bool VRNInfo::getServerAuthMod(const std::string& description, std::string& code, std::string& authmod) {
    bool found = false;
    size_t pos = 0;
    for (;;) {
        size_t open = description.find('[', pos);
        if (open == std::string::npos) break;
        size_t close = description.find(']', open + 1);
        if (close == std::string::npos) break;
        // The character after "[" is skipped (a blank in the servers' form).
        std::string group = close > open + 2 ? description.substr(open + 2, close - open - 2) : std::string();
        size_t start = 0;
        while (start <= group.size()) {
            size_t semi = group.find(';', start);
            std::string item = Trim(group.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
            // The last item moves `start` past size(), which is what ends the loop. A group ending
            // in ";" leaves it equal to size() and gives one more, empty item, which is skipped
            // below.
            start = semi == std::string::npos ? group.size() + 1 : semi + 1;
            // Only the first "=" splits the item, so "authmod=a=b" has the value "a=b".
            auto eq = item.find('=');
            if (item.empty() || eq == std::string::npos) continue;
            std::string key = Trim(item.substr(0, eq)), value = Trim(item.substr(eq + 1));
            if (key == "code") code = value;
            if (key == "authmod") {
                authmod = value;
                found = true;
            }
        }
        pos = close;
    }
    return found;
}

bool VRNInfo::IsRedirectAllowed(const std::string& from, const std::string& to) {
    // A target without "://" has an empty scheme and fails the list below, so a relative redirect
    // is refused before any parsing.
    std::string scheme = Scheme(to);
    if (scheme != "rtmp" && scheme != "rtmpt" && scheme != "rtmps") return false;
    if (Scheme(from) == "rtmps" && scheme != "rtmps") return false;
    UrlResolution target(to.c_str());
    return target.IsValid() && !target.GetHost().IsEmpty();
}

// ---- connecting

int VRNInfo::ConnectSimple(const char* url, const unsigned char* args, unsigned len, Status& rejection) {
    // A connection left from an earlier attempt is only logged; the release below then drops it
    // with its streams. Connect and ConnectAuthentication call this method repeatedly, and every
    // attempt starts with a new net connection and a new sink.
    if (m_pNC) WriteToLog(__FILE__, __LINE__, "m_pNC == NULL");
    if (m_pNCSink) WriteToLog(__FILE__, __LINE__, "m_pNCSink == NULL");
    ReleaseNetConnection();
    if (Cancelled()) return IConnection::kCancelled;
    m_pNCSink = new NCSink(this);
    IVRCreateNetConnection(&m_pNC, m_pNCSink);
    m_pNC->addHeader("flashVer", "KAZE/3.0");
    // The signal is cleared before the request, so an answer that comes at once still ends the
    // wait. The sink's lock is not held across the request: the read thread takes the connection's
    // lock before a sink's, never the other way round.
    m_pNCSink->setSignalState(false);
    m_pNC->connect(url, args, len);
    bool timedOut = WaitFor(*m_pNCSink, m_timeouts.connectTimeout);
    // A status that follows the success (the connection closing at once) stays for the
    // connection's monitoring; the outcome itself leaves the list.
    std::list<Status> list = TakeStatuses(*m_pNCSink, true);
    // This holds when no status came. A wait ended by a wake-up without a status counts as failed,
    // not timed out. A status that arrives just as the time runs out still decides the result
    // below.
    int result = timedOut ? IConnection::kTimedOut : IConnection::kFailed;
    if (!list.empty()) {
        const Status& first = list.front();
        if (first.getCode() == Status::kConnectSuccess) {
            m_versionText = first.getInfo();
            m_version = getServerVersion(m_versionText);
            result = IConnection::kConnected;
        } else if (first.getCode() == Status::kConnectRejected) {
            // Filled for this result only. The caller reads the redirect target or the
            // authentication request from it after the sink is gone.
            rejection = first;
            result = IConnection::kRejected;
        } else {
            result = IConnection::kFailed;
        }
    }
    // A cancel outranks even a success that came in the meantime, so the new connection is
    // released below.
    if (Cancelled()) result = IConnection::kCancelled;
    // Keeps the rule that m_pNC is set after this method only when it returns kConnected.
    if (result != IConnection::kConnected) {
        ReleaseNetConnection();
        m_status = 0;
    } else {
        m_status = 1;
    }
    return result;
}

int VRNInfo::Connect(const char* url, const unsigned char* args, unsigned len, const char* auth) {
    if (!url) return IConnection::kFailed;
    const std::string origin = url;
    // The origin counts as tried, so a chain from A to B and back to A stops at B's redirect.
    std::vector<std::string> tried{origin};
    std::string current = origin;
    for (int redirects = 0;;) {
        Status rejection(nullptr, nullptr, nullptr, nullptr, nullptr);
        int r = ConnectSimple(current.c_str(), args, len, rejection);
        // Only a rejection can lead further, to a redirect or to authentication. Success, failure,
        // time-out and cancel are final.
        if (r != IConnection::kRejected) return r;
        const std::string& description = rejection.description();
        if (description.find("AccessManager.Redirect") != std::string::npos) {
            std::string target = rejection.getUrl();
            // A redirect that names no target, or the server just asked, ends as a plain
            // rejection, without the log line below.
            if (target.empty() || target == current) return IConnection::kRejected;
            // `redirects` counts those already followed. With a limit of 5, the values 0 to 4 pass
            // and the sixth redirect is refused, so at most six URLs are tried. They are compared
            // as exact text.
            if (redirects >= kMaxRedirects || std::find(tried.begin(), tried.end(), target) != tried.end() ||
                !IsRedirectAllowed(current, target)) {
                Logger::Instance()->LogString("Redirect not followed after %d redirects\n", redirects);
                return IConnection::kRejected;
            }
            tried.push_back(target);
            current = target;
            ++redirects;
            continue;
        }
        std::string code, authmod;
        // The name comes from the server and picks the plug-in, so it is checked before the
        // factory sees it.
        if (!getServerAuthMod(description, code, authmod) || !IsAuthModNameSafe(authmod)) return IConnection::kRejected;
        IAccessAdaptorFactory* factory = GetAccessAdaptorFactory();
        IKazeAccessAdaptor* adaptor = factory ? factory->GetAccessAdaptor(authmod) : nullptr;
        if (!adaptor) return IConnection::kRejected;
        // The authentication string belongs to the server it was given for, not to a redirect target.
        const char* credentials = SameHost(origin, current) ? auth : nullptr;
        // The dialogue's result is final. Its own rejections do not come back to this loop, so a
        // redirect sent during authentication is not followed.
        return ConnectAuthentication(current.c_str(), args, len, adaptor, description, credentials);
    }
}

int VRNInfo::ConnectAuthentication(const char* url, const unsigned char* args, unsigned len,
                                   IKazeAccessAdaptor* adaptor, const std::string& description, const char* auth) {
    IAccessAdaptorFactory* factory = GetAccessAdaptorFactory();
    AccessContainer* container = factory ? factory->GetAccessContainer() : nullptr;
    if (!adaptor || !container) return IConnection::kRejected;
    // On the heap: a plug-in that does not answer in time may still touch it, so it is then retired
    // into the container instead of freed.
    auto connection = std::make_unique<AuthConnection>();
    if (auth && *auth) connection->setAdaptorSpecific(const_cast<char*>(auth));
    connection->setRejectInfo(description.c_str());
    // From here each way out must call EndDialogue: the early cancel does so itself, later returns
    // leave it to DialogueEnd.
    container->BeginDialogue(connection.get());
    bool cancelled;
    {
        // From here a cancel interrupts the plug-in's waits too. One that came since the rejection
        // found no dialogue to interrupt: it ends the connect here, before the plug-in is asked.
        std::lock_guard<std::mutex> g(m_waitingLock);
        cancelled = m_cancelled;
        if (!cancelled) {
            m_container = container;
            m_dialogue = connection.get();
        }
    }
    if (cancelled) {
        container->EndDialogue();
        return IConnection::kCancelled;
    }
    // Ends the dialogue on every return below. The pointers are cleared first, under the lock, so
    // that Cancel can no longer reach the connection when it is retired or freed. This object is
    // declared after `connection` and so is destroyed before it, while the connection still
    // exists.
    struct DialogueEnd {
        VRNInfo* self;
        AccessContainer* container;
        std::unique_ptr<AuthConnection>& connection;
        bool timedOut = false;
        ~DialogueEnd() {
            {
                std::lock_guard<std::mutex> g(self->m_waitingLock);
                self->m_container = nullptr;
                self->m_dialogue = nullptr;
            }
            container->EndDialogue();
            if (timedOut) container->Retire(std::move(connection));
        }
    } end{this, container, connection};

    std::string current = url ? url : "";
    // 1 the plug-in goes on, 0 it aborts, -1 it did not answer in time.
    auto ask = [&](int state) {
        connection->setURL(current.c_str());
        // The state tells the plug-in where the dialogue stands: 0 for the first question, 1 after
        // another rejection, 2 once the server has accepted.
        connection->setState(state);
        adaptor->handleConnection(connection.get());
        // On a time-out the answer is not read, since the plug-in may still be writing it.
        if (!container->WaitForAdaptor(m_timeouts.connectTimeout)) {
            end.timedOut = true;
            container->setActionReason("Authentication plug-in did not answer");
            return -1;
        }
        if (connection->getAction() != IKazeConnection::KAZE_ABORT && connection->getAction() != IKazeConnection::KAZE_CONTINUE)
            WriteToLog(__FILE__, __LINE__, "authConnection.getAction() == IKazeConnection::KAZE_CONTINUE");
        // Everything but an abort counts as going on; an action that is neither of the two known
        // ones is logged above and then treated as a continue.
        if (connection->getAction() != IKazeConnection::KAZE_ABORT) return 1;
        container->setActionReason(connection->getActionReason());
        return 0;
    };
    int state = 0;
    for (int round = 0;; ++round) {
        // Rounds 0 to 9 each ask the plug-in and try to connect. If the tenth attempt is rejected
        // too, the dialogue ends here without another question.
        if (round == kMaxAuthRounds) {
            container->setActionReason("Authentication did not complete");
            return IConnection::kAborted;
        }
        const int answer = ask(state);
        // Asked before the answer is judged, so that a wait interrupted by Cancel is reported as
        // cancelled and not as an abort by the plug-in.
        if (Cancelled()) return IConnection::kCancelled;
        if (answer != 1) return IConnection::kAborted;
        // The plug-in may have changed the URL. The changed one is used for this attempt and is
        // also what the next question starts from.
        current = connection->getURL();
        Status status(nullptr, nullptr, nullptr, nullptr, nullptr);
        int r = ConnectSimple(current.c_str(), args, len, status);
        if (r == IConnection::kConnected) break;
        if (r == IConnection::kCancelled) return r;
        if (r == IConnection::kRejected) {
            // The plug-in gets the newest rejection text before it is asked again. The authmod
            // parsed below only has to be present: the dialogue stays with the same plug-in even
            // if another is named.
            connection->setRejectInfo(status.description().c_str());
            std::string code, authmod;
            if (!getServerAuthMod(status.description(), code, authmod)) return IConnection::kRejected;
            state = 1;
            continue;
        }
        // A time-out or failure inside the dialogue is returned as an abort; the difference
        // survives only in the reason text.
        container->setActionReason(r == IConnection::kTimedOut ? "Connection timeout" : "Connection failed");
        return IConnection::kAborted;
    }
    const int confirmed = ask(2);
    if (confirmed != 1 || Cancelled()) {
        // The plug-in refuses (or never confirms) a connection the server accepted: it is closed, not kept.
        ReleaseNetConnection();
        // ConnectSimple had already set this to 1 when the server accepted.
        m_status = 0;
        return Cancelled() ? IConnection::kCancelled : IConnection::kAborted;
    }
    return IConnection::kConnected;
}

// ---- streams

bool VRNInfo::PlainCall(const char* method, const char* name) {
    if (!m_pNC || !name) return false;
    QBSimpleParser writer;
    writer.PutAnonymousString(GlintString(name));
    const QBDataParser& p = writer.Parser();
    // Does not wait for the answer. The handler is a member, and the destructor releases the net
    // connection before members are destroyed, so it is still there for a late answer.
    return m_pNC->call(method, p.GetBuffer(), static_cast<unsigned>(p.GetPosition()), &m_resultHandler);
}

void VRNInfo::MyResultHandler::onResult(const unsigned char* data, unsigned len) {
    // The answers of the plain calls carry nothing the connection needs: read past and dropped.
    QBSimpleParser parser(data, static_cast<int>(len));
    parser.skipVar();
}

void VRNInfo::DropStream(const std::string&, tStream& entry) {
    // The stream goes before its sink because it reports to it. The entry is then reset, so
    // dropping it again does nothing.
    if (m_pNC && entry.stream) m_pNC->destroyStream(entry.stream);
    delete entry.sink;
    entry = tStream();
}

void VRNInfo::WaitForStream(NSSink& sink, unsigned ms) {
    // A session that has closed answers nothing; one that closes during the wait ends it (see
    // handleNCOnStatus).
    if (m_pNC && m_pNC->isConnected()) WaitFor(sink, ms);
}

bool VRNInfo::Publish(const char* name, const char* type, int keyframeFrequency, int totalDatarate) {
    if (!m_pNC || !name || !m_pNC->isConnected() || Cancelled()) return false;
    std::string key = name;
    auto old = m_streams.find(key);
    if (old != m_streams.end()) {
        // Publishing a name again replaces the old stream at once, without the unpublish commands
        // or a wait.
        DropStream(key, old->second);
        m_streams.erase(old);
    }
    tStream entry;
    entry.sink = new NSSink(this, key);
    // These two calls prepare the server for the name and go out before the stream is created.
    // Their results are ignored, so a refusal does not stop the publish.
    ReleaseStream(name);
    FCPublish(name);
    // Cleared before the request, as in ConnectSimple, and again before publish below: a signal
    // left from the create step would end the second wait at once.
    entry.sink->setSignalState(false);
    entry.stream = m_pNC->createStream(entry.sink);
    WaitForStream(*entry.sink, m_timeouts.publishTimeout);
    // Taking the statuses also empties the list, so the first one found after publish belongs to
    // that step and not to the creation. An empty list stands for a time-out or a closed session.
    std::list<Status> created = TakeStatuses(*entry.sink);
    if (Cancelled() || !entry.stream || created.empty() || created.front().code() != "Success") {
        Logger::Instance()->LogString("createStream was not answered\n");
        DropStream(key, entry);
        return false;
    }
    // "cam" with 2 and 500 is sent as "cam?videoKeyframeFrequency=2&totalDatarate=500"; a name
    // that already has a "?" gets "&" instead. The map keeps the plain name, which Unpublish and
    // the queries look up.
    std::string publishName = key + (key.find('?') == std::string::npos ? "?" : "&") + "videoKeyframeFrequency=" +
                              std::to_string(keyframeFrequency) + "&totalDatarate=" + std::to_string(totalDatarate);
    entry.sink->setSignalState(false);
    entry.stream->publish(publishName.c_str(), type);
    WaitForStream(*entry.sink, m_timeouts.publishTimeout);
    std::list<Status> answer = TakeStatuses(*entry.sink);
    // Only the server's start is a publish; a refusal, an error or silence is not.
    if (answer.empty() || answer.front().getCode() != Status::kPublishStart || Cancelled()) {
        DropStream(key, entry);
        return false;
    }
    entry.state = 0;
    // Entered only after the server's start, so a failed publish leaves no entry and each entry in
    // the map has both a stream and a sink.
    m_streams[key] = entry;
    return true;
}

// True only when the server confirmed the end. The stream is dropped and its entry removed in
// either case, so false does not mean that it can be tried again.
bool VRNInfo::Unpublish(const char* name) {
    if (!name) return false;
    auto it = m_streams.find(name);
    if (it == m_streams.end()) return false;
    tStream& entry = it->second;
    bool ok = false;
    // On a closed session the commands and the wait are skipped and only the local clean-up is
    // done.
    if (m_pNC && m_pNC->isConnected()) {
        FCUnpublish(name);
        entry.sink->setSignalState(false);
        entry.stream->close();
        WaitForStream(*entry.sink, m_timeouts.unpublishTimeout);
        std::list<Status> answer = TakeStatuses(*entry.sink);
        ok = !answer.empty() && answer.front().getCode() == Status::kUnpublishSuccess;
    }
    // `entry` and the key passed here are references into the map, so the erase has to come last.
    DropStream(it->first, entry);
    m_streams.erase(it);
    return ok;
}

bool VRNInfo::Disconnect() {
    std::vector<std::string> names;
    // The names are copied first because Unpublish erases from the map, which would break a loop
    // running over it.
    for (const auto& [name, entry] : m_streams) names.push_back(name);
    // One after the other, each with its own wait: three streams on a silent server take up to 15
    // seconds with the default 5000 ms.
    for (const auto& name : names) Unpublish(name.c_str());
    ReleaseNetConnection();
    m_status = 0;
    m_version = 0;
    m_versionText.clear();
    return true;
}

bool VRNInfo::SendDVRInfo(const unsigned char* data, int len, bool set) {
    // A negative length has to stop here, since the cast below would turn -1 into 4294967295.
    if (!m_pNC || len < 0) return false;
    // Setting passes no handler, so its answer is not reported. Only the get call leads to a
    // description or an error through m_dvrHandler.
    if (set) return m_pNC->call("DVRSetStreamInfo", data, static_cast<unsigned>(len), nullptr);
    return m_pNC->call("DVRGetStreamInfo", data, static_cast<unsigned>(len), &m_dvrHandler);
}

// ---- queries

IConnection::eStreamStatus VRNInfo::GetStreamStatus(const char* name) const {
    if (!name) return IConnection::kStreamNotPublished;
    auto it = m_streams.find(name);
    // An unknown name and a null one give the same answer as a stream that is not published.
    return it != m_streams.end() && it->second.state == 0 ? IConnection::kStreamPublished : IConnection::kStreamNotPublished;
}

INetStream* VRNInfo::getNetStream(const char* name) {
    if (!name) return nullptr;
    auto it = m_streams.find(name);
    // The net connection keeps ownership. The pointer is good only until the stream is unpublished
    // or published again, or the connection is released.
    return it == m_streams.end() ? nullptr : it->second.stream;
}

std::list<Status> VRNInfo::getNCStatusList() const {
    return m_pNCSink ? m_pNCSink->getStatusList() : std::list<Status>();
}

// Replaces the whole list; without a connection the call does nothing.
void VRNInfo::setNCStatusList(const std::list<Status>& list) {
    if (m_pNCSink) m_pNCSink->setStatusList(list);
}

std::list<Status> VRNInfo::getNSStatusList(const char* name) const {
    if (!name) return {};
    auto it = m_streams.find(name);
    // The sink needs no null test because Publish stores complete entries only.
    return it == m_streams.end() ? std::list<Status>() : it->second.sink->getStatusList();
}

void VRNInfo::setNSStatusList(const char* name, const std::list<Status>& list) {
    if (!name) return;
    auto it = m_streams.find(name);
    if (it != m_streams.end()) it->second.sink->setStatusList(list);
}

// ---- pass-on to the connection sink, on the read thread

void VRNInfo::handleNCOnStatus(const char* code, const char* level, const char* description, const char* version,
                               const char* redirect) {
    // A close wakes whichever wait is under way, so a publish does not sit out its 25000 ms on a
    // dead session. The lock is released before the status is passed on, so the connection sink is
    // not called with it held.
    if (code && std::strcmp(code, "NetConnection.Connect.Closed") == 0) {
        std::lock_guard<std::mutex> g(m_waitingLock);
        if (m_waiting) m_waiting->Wake();
    }
    if (m_sink) m_sink->NConStatus(code, level, description, version, redirect);
}

void VRNInfo::handleNCOnCommand(const char* name, const unsigned char* data, unsigned len, IRetValue* reply) {
    if (m_sink) m_sink->NConCommand(name, data, len, reply);
}

void VRNInfo::handleNSOnStatus(const char* stream, const char* code, const char* level, const char* description,
                               const char* details) {
    // Both the code and the description must match; any other creation failure is passed on as
    // usual. The connection sink is not told of this one and can learn it only through
    // OneStreamPerConnection.
    if (code && description && std::strcmp(code, "NetStream.Create.Failed") == 0 &&
        std::strcmp(description, kStreamIdInUse) == 0) {
        // Said once for the whole session by the engine, not once for every stream refused.
        m_oneStream = true;
        return;
    }
    if (m_sink) m_sink->NSonStatus(stream, code, level, description, details);
}

void VRNInfo::handleNSOnCommand(const char* stream, const char* name, const unsigned char* data, unsigned len,
                                IRetValue* reply) {
    if (m_sink) m_sink->NSonCommand(stream, name, data, len, reply);
}

void VRNInfo::handleNSOnData(const char* stream, const char* name, const unsigned char* data, unsigned len) {
    if (m_sink) m_sink->NSonData(stream, name, data, len);
}

void VRNInfo::handleNSOnMessage(const char* stream, unsigned time, int type, const unsigned char* data, unsigned len) {
    if (m_sink) m_sink->NSonMessage(stream, time, type, data, len);
}

void VRNInfo::LogMessage(const char* text) {
    if (m_sink) m_sink->LogMessage(text);
}

void VRNInfo::HandleError(const char* code, const char* level, const char* description) {
    // A failed DVR call is passed on as a status of the connection, with no version or redirect to
    // give.
    if (m_sink) m_sink->NConStatus(code, level, description, nullptr, nullptr);
}
