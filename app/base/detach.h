#pragma once

#include <QCoroTask>

// Starts a task without waiting for it ("without waiting" in the program's words): a
// QCoro task runs to its end on its own once started, whoever holds it.
template<typename T> void detach(QCoro::Task<T> task)
{
    Q_UNUSED(task);
}
