/*
 * Only the constructor is written here; moc generates the signals' bodies.
 */
#include "lookup_result.h"

LookupResult::LookupResult(QObject *parent) : QObject(parent)
{
}
