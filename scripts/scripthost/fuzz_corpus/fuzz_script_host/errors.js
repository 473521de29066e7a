var a = 1;
try { Vantor.Beep(); } catch (e) { a = e.number; }
null.x;
