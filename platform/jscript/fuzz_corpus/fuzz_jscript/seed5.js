function keep(x) { return Out.Print(x); }
keep(1.5); keep(true); keep(undefined); keep(null); keep('\u00e9');
throw new Error('done');
