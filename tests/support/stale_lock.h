#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A pid that named a process of this user a moment ago.
inline qint64 deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// What Qt's lock files hold: pid, application name, host name and machine
// id, a line each (older ones have no machine id).
inline QByteArray staleLockText(qint64 pid, const QString &application, const QString &host,
                                const QByteArray &machine)
{
    const QByteArray text = QByteArray::number(pid) + '\n' + application.toUtf8() + '\n' + host.toUtf8() + '\n';
    return machine.isEmpty() ? text : text + machine + '\n';
}
