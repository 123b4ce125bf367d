window.scriptFileRan = true;
