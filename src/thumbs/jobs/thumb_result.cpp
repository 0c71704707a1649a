/*
 * Holds just the constructor; the signals' bodies come from moc.
 */
#include "thumb_result.h"

ThumbResult::ThumbResult(QObject *parent) : QObject(parent) {}
