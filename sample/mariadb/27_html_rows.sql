-- Rows of the HTML page views (sample/common/27_html_views.sql).
create table html_sales (hid integer primary key, grp varchar(20), name varchar(40), amount numeric(14,2));
insert into html_sales (hid, grp, name, amount) values (1, 'A', '<b>&', 1234.5);
insert into html_sales (hid, grp, name, amount) values (2, 'A', '<b>&', 0);
insert into html_sales (hid, grp, name, amount) values (3, 'B', 'Cy', 12);
insert into html_sales (hid, grp, name, amount) values (4, 'C&D', 'Dee', 5);
