#include "common/MenMoldura.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

xcb_connection_t* conexao()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <typename T>
using Resposta = std::unique_ptr<T, decltype(&std::free)>;

QList<quint32> itens(const QByteArray& propriedade)
{
    QList<quint32> lista(propriedade.size() / qsizetype(sizeof(quint32)));
    if (lista.isEmpty())
        return lista; // an empty list has no storage to copy into
    std::memcpy(lista.data(), propriedade.constData(), size_t(lista.size()) * sizeof(quint32));
    return lista;
}

} // namespace

quint32 AtomoX(const char* nome)
{
    xcb_connection_t* c = conexao();
    if (!c)
        return 0;
    const Resposta<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, quint16(std::strlen(nome)), nome), nullptr),
                                              &std::free);
    return r ? r->atom : 0;
}

QByteArray PropriedadeX(quintptr janela, const char* nome)
{
    xcb_connection_t* c = conexao();
    const xcb_atom_t atomo = AtomoX(nome);
    if (!c || atomo == XCB_ATOM_NONE)
        return {};
    if (janela == 0)
        janela = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const Resposta<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, xcb_window_t(janela), atomo, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr),
        &std::free);
    if (!r)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

QList<quint32> ItensX(quintptr janela, const char* nome) { return itens(PropriedadeX(janela, nome)); }

QString GerenciadorDeJanelas()
{
    const QList<quint32> verificacao = ItensX(0, "_NET_SUPPORTING_WM_CHECK");
    return verificacao.size() == 1 ? QString::fromUtf8(PropriedadeX(verificacao[0], "_NET_WM_NAME")) : QString();
}

void PedeMoldura(QWidget& janela)
{
    xcb_connection_t* c = conexao();
    const xcb_atom_t pedido = AtomoX("_NET_REQUEST_FRAME_EXTENTS");
    if (!c || !ItensX(0, "_NET_SUPPORTED").contains(pedido) || !janela.windowHandle())
        return;
    xcb_client_message_event_t evento{};
    evento.response_type = XCB_CLIENT_MESSAGE;
    evento.format = 32;
    evento.window = xcb_window_t(janela.winId());
    evento.type = pedido;
    xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char*>(&evento));
    xcb_flush(c);
    // The answer is a property on the window; Qt reads the frame from it once it has seen the property change.
    QElapsedTimer espera;
    espera.start();
    while (espera.elapsed() < 500) {
        const QList<quint32> m = ItensX(janela.winId(), "_NET_FRAME_EXTENTS");
        if (m.size() == 4 && janela.windowHandle()->frameMargins() == QMargins(int(m[0]), int(m[2]), int(m[1]), int(m[3])))
            return;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
}

void SoCaixaDeFechar(QWidget& janela)
{
    // Qt's Motif hints ask for no minimise or maximise. Openbox reads those hints for moving and sizing only: it puts
    // minimise on every dialog, and with it the maximise box that sits between it and the title. The only windows
    // it gives neither are toolbars and menus, and it goes by the first type on a window's list that it knows; so
    // under it the window is listed as a toolbar ahead of its dialog type.
    if (GerenciadorDeJanelas().compare(QLatin1String("Openbox"), Qt::CaseInsensitive) == 0)
        janela.setAttribute(Qt::WA_X11NetWmWindowTypeToolBar);
}
