/*
 * Supplies the executor that `receiveOnMain` posts to.
 */
#include "platform/combine/publisher.h"

#include "platform/concurrency/main_executor.h"

namespace combine::detail {

concurrency::Executor& mainExecutor() {
    // `receiveOn` keeps only its address, so it must outlive every subscription.
    return concurrency::MainExecutor::shared();
}

} // namespace combine::detail
