// Quote rotation: which of the built-in quotations the tooltips show next.
#ifndef MORVAINE_QUOTE_H
#define MORVAINE_QUOTE_H

const int QUOTE_COUNT = 38; // quotations 1-38; 0 is reserved and never chosen

// One flag per quotation (index k - 1 for quotation k): 1 once shown in this cycle.
extern unsigned char g_quoteUsed[QUOTE_COUNT];

void ResetQuoteRotation();

// Reseeds the generator from the clock in whole seconds and draws a start, 1-37.
int DrawQuoteIndex();

// The first quotation not yet shown at or after start, wrapping to 1; 0 if none. A
// start below 1 counts as 1.
int FindUnusedQuote(int start);

// The quotation to show now (1-38), marked as shown; opens a new cycle when all
// 38 have been shown.
int PickQuote();

#endif
