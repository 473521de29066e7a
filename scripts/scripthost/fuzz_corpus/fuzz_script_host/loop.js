while (true) { Vantor.Name; }
