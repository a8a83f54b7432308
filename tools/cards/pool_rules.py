def derive(text_en, text_zh, kind):
    return []
