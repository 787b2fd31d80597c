#pragma once

#include "business/Invokable.h"
#include "business/Remotable.h"

#include <QString>
#include <QUuid>

#include <memory>

// Client side of the tax authority's fiscal-coupon file service: its message types and its interface, kept
// together as the service describes them. Only their registration is used; the service is never called.

// The service's namespace, shared by its operations, types and elements.
QString NamespaceArquivoCF();

// Request of the operation Enviar: one file to send.
class Enviar : public TRemotable {
    Q_GADGET
    Q_PROPERTY(QString NomeArquivo MEMBER FNomeArquivo)
    Q_PROPERTY(QString ConteudoArquivo MEMBER FConteudoArquivo)
    Q_PROPERTY(bool EnvioNormal MEMBER FEnvioNormal)
    Q_PROPERTY(QString Observacoes MEMBER FObservacoes)

public:
    QString NomeArquivo() const { return FNomeArquivo; }
    QString ConteudoArquivo() const { return FConteudoArquivo; }
    bool EnvioNormal() const { return FEnvioNormal; }
    QString Observacoes() const { return FObservacoes; }

    void setNomeArquivo(const QString& Value) { FNomeArquivo = Value; }
    void setConteudoArquivo(const QString& Value) { FConteudoArquivo = Value; }
    void setEnvioNormal(bool Value) { FEnvioNormal = Value; }
    void setObservacoes(const QString& Value) { FObservacoes = Value; }

private:
    QString FNomeArquivo;
    QString FConteudoArquivo;
    bool FEnvioNormal = false;
    QString FObservacoes;
};

// Response of the operation Enviar.
class EnviarResponse : public TRemotable {
    Q_GADGET
    Q_PROPERTY(QString EnviarResult MEMBER FEnviarResult)

public:
    QString EnviarResult() const { return FEnviarResult; }
    void setEnviarResult(const QString& Value) { FEnviarResult = Value; }

private:
    QString FEnviarResult;
};

// Request of the operation Consultar: the protocol number of an earlier sending.
class Consultar : public TRemotable {
    Q_GADGET
    Q_PROPERTY(QString Protocolo MEMBER FProtocolo)

public:
    QString Protocolo() const { return FProtocolo; }
    void setProtocolo(const QString& Value) { FProtocolo = Value; }

private:
    QString FProtocolo;
};

// Response of the operation Consultar.
class ConsultarResponse : public TRemotable {
    Q_GADGET
    Q_PROPERTY(QString ConsultarResult MEMBER FConsultarResult)

public:
    QString ConsultarResult() const { return FConsultarResult; }
    void setConsultarResult(const QString& Value) { FConsultarResult = Value; }

private:
    QString FConsultarResult;
};

// The service interface; the caller owns each response.
class ArquivoCFSoap12 : public IInvokable {
public:
    static constexpr QUuid IID{0xE3E53378, 0xB35C, 0x7811, 0x96, 0x55, 0x4D, 0xE4, 0xA1, 0xCA, 0x4A, 0xE6};
    static constexpr char Nome[] = "ArquivoCFSoap12";

    virtual std::unique_ptr<::EnviarResponse> Enviar(const ::Enviar& parameters) = 0;
    virtual std::unique_ptr<::ConsultarResponse> Consultar(const ::Consultar& parameters) = 0;
};

// The module's start-up step: registers the interface and the four message types.
void arquivocf_inicializa();
