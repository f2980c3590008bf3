#include "quote.h"

#include <cstdlib>
#include <cstring>

#include "clock.h"

unsigned char g_quoteUsed[QUOTE_COUNT];

void ResetQuoteRotation()
{
    memset(g_quoteUsed, 0, sizeof g_quoteUsed);
}

int DrawQuoteIndex()
{
    // Reseeded before every draw: picks within one second draw the same start and
    // therefore run on through the quotations that follow it.
    srand((unsigned)ReadClock());
    int r;
    do
        r = rand() % QUOTE_COUNT;
    while (r < 1 || r > QUOTE_COUNT - 1);
    return r;
}

int FindUnusedQuote(int start)
{
    // Callers pass 1-37; anything below 1 is taken as 1 rather than read before the
    // first flag.
    if (start < 1)
        start = 1;
    for (int i = start; i <= QUOTE_COUNT; i++)
        if (g_quoteUsed[i - 1] == 0)
            return i;
    for (int i = 1; i < start && i <= QUOTE_COUNT; i++)
        if (g_quoteUsed[i - 1] == 0)
            return i;
    return 0;
}

int PickQuote()
{
    int k = FindUnusedQuote(DrawQuoteIndex());
    if (k == 0) {
        ResetQuoteRotation();
        k = DrawQuoteIndex();
    }
    g_quoteUsed[k - 1] = 1;
    return k;
}
