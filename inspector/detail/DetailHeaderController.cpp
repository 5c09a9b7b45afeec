/*
 * Drives the header bar built from its form: a method label and a URL label filled from the
 * current request. setRequest stores the request at any time, but updateHeader does nothing until
 * loadView has set up the form, and viewDidLoad starts from an empty header. The method's colour
 * is derived from the label's surroundings at load and again on each palette change of the view.
 */
#include "inspector/detail/DetailHeaderController.h"

#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "capture/Constants.h"

#include "ui_DetailHeaderController.h"

#include <QEvent>

namespace tarvex {

DetailHeaderController::DetailHeaderController(QObject *parent)
    : ViewController(parent)
{ }

DetailHeaderController::~DetailHeaderController() = default;

QWidget *DetailHeaderController::loadView()
{
    auto *view = new QWidget;
    m_ui = std::make_unique<Ui::DetailHeaderController>();
    m_ui->setupUi(view);
    m_ui->methodLabel->setFont(Fonts::tarvex_mediumFontOfSize(13));
    m_ui->urlLabel->setFont(Fonts::tarvex_standardFontOfSize(13));
    applyPalette();
    return view;
}

void DetailHeaderController::applyPalette()
{
    // The method in navy, or its readable counterpart on the surface the label is drawn on.
    const QColor colour = Palette::readableColor(
        Palette::tarvex_navyColor(), m_ui->methodLabel->parentWidget()->palette().color(QPalette::Window));
    QPalette palette = m_ui->methodLabel->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_ui->methodLabel->setPalette(palette);
}

bool DetailHeaderController::eventFilter(QObject *watched, QEvent *event)
{
    // The m_ui check keeps applyPalette from reaching labels that loadView has not made yet.
    if (m_ui && watched == view() && event->type() == QEvent::PaletteChange)
        applyPalette();
    return ViewController::eventFilter(watched, event);
}

void DetailHeaderController::viewDidLoad()
{
    view()->setFixedHeight(30);
    // The header starts with both labels hidden, as for no selection.
    setRequest(nullptr);
}

void DetailHeaderController::setRequest(const RequestPtr &request)
{
    m_request = request;
    updateHeader();
}

void DetailHeaderController::updateHeader()
{
    if (!m_ui)
        return;
    // With no request both labels are hidden and their texts cleared, so an earlier method or URL
    // never shows.
    if (!m_request) {
        m_ui->methodLabel->setText(QString());
        m_ui->methodLabel->setHidden(true);
        m_ui->urlLabel->setText(QString());
        m_ui->urlLabel->setHidden(true);
        return;
    }
    m_ui->methodLabel->setHidden(false);
    m_ui->urlLabel->setHidden(false);
    // Plain text: a URL or method from the device is never read as markup.
    m_ui->methodLabel->setTextFormat(Qt::PlainText);
    m_ui->urlLabel->setTextFormat(Qt::PlainText);
    // A record carrying the push-notification method shows two fixed texts instead of its own
    // method and path.
    if (m_request->method() == RemoteNotificationMethod) {
        m_ui->methodLabel->setText(QStringLiteral("REMOTE NOTIFICATION"));
        m_ui->urlLabel->setText(QStringLiteral("Apple Push Notification Service"));
    } else {
        m_ui->methodLabel->setText(m_request->method());
        m_ui->urlLabel->setText(m_request->path());
    }
}

} // namespace tarvex
