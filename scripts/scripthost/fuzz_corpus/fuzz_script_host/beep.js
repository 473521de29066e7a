Vantor.Beep();
