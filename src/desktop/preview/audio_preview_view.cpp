// The preview panel's sound level meter: one pending level per meter and a bar that falls back.
#include "desktop/preview/audio_preview_view.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// The level filter maps 40 dB onto the meter's height; a fall-back of 20 (dB per second) is half
// the height per second.
constexpr double kDecibelsPerHeight = 40.0;

}  // namespace

CAudioPreviewView::CAudioPreviewView(QWidget* parent) : UI_LevelMeter(parent) {
    setOrientation(Qt::Vertical);
    QObject::connect(&m_fallTimer, &QTimer::timeout, [this] { Fall(); });
    SetFallbackAndUpdateRate(20.0, 1.0);
}

CAudioPreviewView::~CAudioPreviewView() = default;

void CAudioPreviewView::SetFallbackAndUpdateRate(double fallback, double updateRate) {
    m_fallPerSecond = fallback / kDecibelsPerHeight;
    // The rate is in redraws per frame of 1/30 s: 1.0 is 30 redraws a second while falling.
    m_fallTimer.setInterval(std::max(1, static_cast<int>(1000.0 / (30.0 * std::max(updateRate, 0.01)))));
}

void CAudioPreviewView::UpdateValue(float level) {
    std::lock_guard<std::mutex> g(m_levelLock);
    if (!m_ready) return;
    m_ready = false;
    mrkui::ui::UI_NodeManager::Get(false)->GetExecutor().Post(m_alive, [this, level] { UpdateLevel(level); });
}

void CAudioPreviewView::UpdateLevel(float level) {
    {
        std::lock_guard<std::mutex> g(m_levelLock);
        m_ready = true;
    }
    m_target = std::clamp(level, 0.0f, 1.0f);
    if (m_target >= m_shown) {
        m_shown = m_target;
        m_fallTimer.stop();
    } else if (!m_fallTimer.isActive()) {
        m_sinceFall.start();
        m_fallTimer.start();
    }
    SetLevel(static_cast<int>(m_shown * 100.0f));
    update();
}

void CAudioPreviewView::Fall() {
    const double seconds = m_sinceFall.restart() / 1000.0;
    m_shown = std::max(m_target, static_cast<float>(m_shown - m_fallPerSecond * seconds));
    if (m_shown <= m_target) m_fallTimer.stop();
    SetLevel(static_cast<int>(m_shown * 100.0f));
    update();
}

void CAudioPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, QColor(20, 20, 20));
    const int height = static_cast<int>(r.height() * m_shown);
    if (height <= 0) return;
    QLinearGradient gradient(r.bottomLeft(), r.topLeft());
    gradient.setColorAt(0.0, QColor(40, 200, 60));
    gradient.setColorAt(0.75, QColor(230, 210, 40));
    gradient.setColorAt(1.0, QColor(230, 50, 40));
    painter.fillRect(QRect(r.left(), r.bottom() - height + 1, r.width(), height), gradient);
}

void CAudioPreviewView::mousePressEvent(QMouseEvent* event) { event->ignore(); }
void CAudioPreviewView::mouseReleaseEvent(QMouseEvent* event) { event->ignore(); }
